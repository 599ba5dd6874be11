#pragma once

#include <QString>
#include <QThread>

#include <concepts>
#include <exception>
#include <functional>
#include <utility>

// Runs one callable with its arguments in a thread of its own. Nothing it throws escapes the thread:
// the reason goes out through failed, for the window to show.
class Worker final : public QThread {
    Q_OBJECT

public:
    template <typename Callable, typename... Args>
    requires std::invocable<Callable&, Args&...>
    explicit Worker(Callable&& callable, Args&&... args)
        : job([callable = std::forward<Callable>(callable), ... args = std::forward<Args>(args)]() mutable {
              std::invoke(callable, args...);
          }) {}

Q_SIGNALS:
    void failed(const QString& reason);

protected:
    void run() override {
        try {
            job();
        } catch (const std::exception& error) {
            Q_EMIT failed(QString::fromUtf8(error.what()));
        } catch (...) {
            Q_EMIT failed(QStringLiteral("Erro inesperado durante o download."));
        }
    }

private:
    std::function<void()> job;
};
