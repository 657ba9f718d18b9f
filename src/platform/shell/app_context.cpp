#include "platform/shell/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>

namespace sorvane::platform {

std::string acl_refusal_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

namespace {

struct ContextJob {
  const std::function<std::unique_ptr<AppContext>()>* build;
  std::unique_ptr<AppContext> built;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->built = (*job->build)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", e.what());
    std::_Exit(101);
  } catch (...) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::_Exit(101);
  }
  if (!job->built) {
    std::fprintf(stderr, "the generated application context panicked during creation: nothing was built\n");
    std::_Exit(101);
  }
  return nullptr;
}

[[noreturn]] void no_thread(int err) {
  std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
  std::_Exit(101);
}

}  // namespace

std::unique_ptr<AppContext> build_context_on_thread(const std::function<std::unique_ptr<AppContext>()>& build) {
  ContextJob job{&build, nullptr};
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) no_thread(err);
  if (int err = pthread_attr_setstacksize(&attr, kContextStackBytes); err != 0) no_thread(err);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, &run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) no_thread(err);
  pthread_join(thread, nullptr);
  return std::move(job.built);
}

}  // namespace sorvane::platform
