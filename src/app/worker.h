#pragma once

#include "cancellation.h"

#include <QString>
#include <QThread>

#include <concepts>
#include <exception>
#include <functional>
#include <utility>

// Runs one callable with its arguments in a thread of its own. Nothing it throws escapes the thread:
// a failure goes out through failed with its reason, a cancel through cancelled. Either way the
// outcome can also be read once the thread has finished (after QThread::finished has arrived).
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

    Outcome outcome() const { return outcome_; }
    QString reason() const { return reason_; }

Q_SIGNALS:
    void failed(const QString& reason);
    void cancelled();

protected:
    void run() override {
        try {
            job();
            outcome_ = Outcome::done;
            return;
        } catch (const Cancelled&) {
            outcome_ = Outcome::cancelled;
        } catch (const std::exception& error) {
            reason_ = QString::fromUtf8(error.what());
            outcome_ = Outcome::failed;
        } catch (...) {
            reason_ = QStringLiteral("Erro inesperado.");
            outcome_ = Outcome::failed;
        }
        if (outcome_ == Outcome::cancelled)
            Q_EMIT cancelled();
        else
            Q_EMIT failed(reason_);
    }

private:
    std::function<void()> job;
    Outcome outcome_ = Outcome::running;
    QString reason_;
};
