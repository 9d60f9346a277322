// Lists what a program's windows tell a screen reader, read through AT-SPI
// as one reads them, for the tests that drive the Linux panel with real X
// input:
//
//   atspi_texts PID
//
// One line for each accessible object of the program with process id PID,
// depth first, fields separated by tabs:
//
//   <depth>  <role>  <name>  <description>  <states>  <text>
//
// <states> lists "focused", "focusable", "showing", "visible" and
// "checked" where they hold, comma-separated; <text> is the object's text, for those that have
// one (a line edit). Tabs and line ends inside a field are shown as "\t"
// and "\n". Exit status 1 when the program is not on the accessibility bus.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Field(const char* text) {
  std::string field;
  for (const char* at = text != nullptr ? text : ""; *at != '\0'; ++at) {
    if (*at == '\t') {
      field += "\\t";
    } else if (*at == '\n') {
      field += "\\n";
    } else {
      field += *at;
    }
  }
  return field;
}

// Takes a string that AT-SPI hands over, and frees it.
std::string Taken(gchar* text) {
  std::string field = Field(text);
  g_free(text);
  return field;
}

std::string States(AtspiAccessible* object) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  std::string states;
  const struct {
    AtspiStateType state;
    const char* name;
  } named[] = {{ATSPI_STATE_FOCUSED, "focused"},
               {ATSPI_STATE_FOCUSABLE, "focusable"},
               {ATSPI_STATE_SHOWING, "showing"},
               {ATSPI_STATE_VISIBLE, "visible"},
               {ATSPI_STATE_CHECKED, "checked"}};
  for (const auto& state : named) {
    if (set != nullptr && atspi_state_set_contains(set, state.state)) {
      states += (states.empty() ? "" : ",") + std::string(state.name);
    }
  }
  if (set != nullptr) g_object_unref(set);
  return states;
}

std::string Text(AtspiAccessible* object) {
  AtspiText* text = atspi_accessible_get_text_iface(object);
  if (text == nullptr) return {};
  std::string field = Taken(atspi_text_get_text(text, 0, -1, nullptr));
  g_object_unref(text);
  return field;
}

void List(AtspiAccessible* object, int depth) {
  std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", depth,
              Taken(atspi_accessible_get_role_name(object, nullptr)).c_str(),
              Taken(atspi_accessible_get_name(object, nullptr)).c_str(),
              Taken(atspi_accessible_get_description(object, nullptr)).c_str(),
              States(object).c_str(), Text(object).c_str());
  const gint children = atspi_accessible_get_child_count(object, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (child == nullptr) continue;
    List(child, depth + 1);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PID\n", argv[0]);
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  if (atspi_init() > 1) {
    std::fprintf(stderr, "atspi_texts: no accessibility bus\n");
    return 1;
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int found = 0;
  const gint apps = desktop != nullptr ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid)) {
      List(app, 0);
      ++found;
    }
    g_object_unref(app);
  }
  if (desktop != nullptr) g_object_unref(desktop);
  atspi_exit();
  return found > 0 ? 0 : 1;
}
