/*
 * Spreads numbered jobs over threads that draw the next index from one shared atomic counter, so a
 * slow job holds up only its own thread. An index is handed out once and only the thread that drew
 * it writes its slot in errors, so the vector needs no lock.
 */
#include "job_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>

namespace aec_tool {

std::vector<std::string> RunJobs(std::size_t count, std::size_t threads,
                                 const std::function<void(std::size_t)>& job) {
  std::vector<std::string> errors(count);
  std::atomic<std::size_t> next{0};
  // An exception leaving a thread's function would end the program and lose
  // the other files' results.
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        job(i);
      } catch (const std::bad_alloc&) {
        errors[i] = "out of memory";
      } catch (const std::exception& error) {
        errors[i] = error.what();
        if (errors[i].empty()) errors[i] = "failed without a message";
      } catch (...) {
        errors[i] = "failed with an unknown exception";
      }
    }
  };
  // A count of 0 gives 0 threads: worker then runs here, finds no index and returns.
  threads = std::min(threads, count);
  if (threads <= 1) {
    worker();
    return errors;
  }
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& thread : pool) thread.join();
  return errors;
}

}  // namespace aec_tool
