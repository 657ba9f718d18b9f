// The fuzz build traces comparisons everywhere, but the sanitizer runtimes
// give no hooks for floating-point ones; a test binary (which has no fuzzer
// runtime) supplies empty ones.
extern "C" {
__attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
