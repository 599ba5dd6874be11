#pragma once

#include "app/job_end.h"

#include "core/cancellation.h"
#include "core/vorn_error.h"
#include "service/download_route.h"

#include <QThread>

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

// Runs one callable in a thread of its own. Nothing it throws escapes the thread: how it ended is kept as
// a JobEnd for its owner to read once the thread has finished, which QThread::finished tells in the owner's
// thread. The callable returns nothing, or the report of a job that went to its end.
class Worker final : public QThread {
    Q_OBJECT

public:
    template <typename Callable>
    requires std::invocable<Callable&>
    explicit Worker(Callable&& callable)
        : job([callable = std::forward<Callable>(callable)]() mutable -> JobReport {
              if constexpr (std::is_void_v<std::invoke_result_t<Callable&>>) {
                  std::invoke(callable);
                  return {};
              } else {
                  return std::invoke(callable);
              }
          }) {}

    // Read only after the thread has finished.
    const JobEnd& end() const { return end_; }

protected:
    void run() override {
        // A cancel is not a failure; it derives from no standard exception, so it is named first or
        // taken by nothing but the last handler.
        try {
            end_.report = job();
            end_.how = JobEnd::How::done;
        } catch (const Cancelled&) {
            end_.how = JobEnd::How::cancelled;
        } catch (const DownloadError& error) {
            end_.reason = error.message();
            end_.kept = error.kept();
            end_.how = JobEnd::How::failed;
        } catch (const std::exception& error) {
            end_.reason = user_reason(error);
            end_.how = JobEnd::How::failed;
        } catch (...) {
            end_.reason = QStringLiteral("Erro inesperado.");
            end_.how = JobEnd::How::failed;
        }
    }

private:
    std::function<JobReport()> job;
    JobEnd end_;
};
