#pragma once

#include "cancellation.h"

#include <QString>
#include <QThread>

#include <concepts>
#include <exception>
#include <functional>
#include <utility>

// Runs one callable with its arguments in a thread of its own. Nothing it throws escapes the thread:
// the outcome (done, failed with a reason, cancelled) is kept for its owner to read once the thread
// has finished, which QThread::finished tells in the owner's thread.
class Worker final : public QThread {
    Q_OBJECT

public:
    enum class Outcome { running, done, failed, cancelled };

    template <typename Callable, typename... Args>
    requires std::invocable<Callable&, Args&...>
    explicit Worker(Callable&& callable, Args&&... args)
        : job([callable = std::forward<Callable>(callable), ... args = std::forward<Args>(args)]() mutable {
              std::invoke(callable, args...);
          }) {}

    // Read only after the thread has finished.
    Outcome outcome() const { return outcome_; }
    QString reason() const { return reason_; }

protected:
    void run() override {
        try {
            job();
            outcome_ = Outcome::done;
        } catch (const Cancelled&) {
            outcome_ = Outcome::cancelled;
        } catch (const std::exception& error) {
            reason_ = QString::fromUtf8(error.what());
            outcome_ = Outcome::failed;
        } catch (...) {
            reason_ = QStringLiteral("Erro inesperado.");
            outcome_ = Outcome::failed;
        }
    }

private:
    std::function<void()> job;
    Outcome outcome_ = Outcome::running;
    QString reason_;
};
