// A library that a test driver needs and that is never installed where a
// loader would find it.

#if defined(_WIN32)
#define Q7341_ABSENT_API __declspec(dllexport)
#else
#define Q7341_ABSENT_API __attribute__((visibility("default")))
#endif

extern "C" Q7341_ABSENT_API int q7341_absent_library(void) { return 0; }
