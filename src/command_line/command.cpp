/*
 * Speaks for a command on standard error, walks through its arguments and runs its work on a
 * second thread while the calling one draws progress. Words keeps decoded text and raw bytes in
 * two parallel lists under one index that starts before the first word, so next() must succeed
 * before word(), given(), is() or value() is used. run_showing() draws through a ProgressLine,
 * whose shown_ flag makes clear() erase only a line that was drawn.
 */
#include "command_line/command.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

void Command::say(const QString& line) const {
    std::fprintf(stderr, "%s: %s\n", name_, line.toLocal8Bit().constData());
}

void Command::say_about(const QByteArray& input, const QString& line) const {
    std::fprintf(stderr, "%s: %s: %s\n", name_, input.constData(), line.toLocal8Bit().constData());
}

int Command::usage_error(const QString& why) const {
    say(why);
    std::fprintf(stderr, "Use %s --help para ver como usar.\n", name_);
    return 2;
}

bool Command::make_folder(const QString& folder) const {
    if (QDir().mkpath(folder))
        return true;
    say(QStringLiteral("não foi possível criar a pasta %1.").arg(folder));
    return false;
}

Words::Words(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        given_.emplace_back(argv[i]);
        words_.append(QFile::decodeName(argv[i]));
    }
}

bool Words::next() {
    if (at_ + 1 >= words_.size())
        return false;
    ++at_;
    return true;
}

bool Words::is(std::initializer_list<const char*> names) const {
    const QString& w = word();
    for (const char* name : names) {
        const QString option = QString::fromLatin1(name);
        // Only long options take the "=" form: "--out=x" matches "--out", but "-o=x" does not
        // match "-o".
        if (w == option || (option.startsWith(QStringLiteral("--")) && w.startsWith(option + u'=')))
            return true;
    }
    return false;
}

std::optional<QString> Words::value() {
    // Cuts at the first "=" only: "--a=b=c" gives "b=c", and "--a=" gives an empty value, not
    // nullopt.
    if (word().startsWith(QStringLiteral("--")) && word().contains(u'='))
        return word().section(u'=', 1);
    return next_word();
}

std::optional<QString> Words::next_word() {
    if (!next())
        return std::nullopt;
    return word();
}

bool name_is_text(const QByteArray& name) {
    // Bytes that are not valid text decode to replacement characters, so encoding them back gives
    // different bytes.
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

QString name_not_text() {
    return QStringLiteral("o nome do arquivo não é texto em UTF-8 e não pode ser aberto; renomeie-o para convertê-lo.");
}

ProgressLine::ProgressLine(const Command& command) : command_(command), terminal_(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const QString& text) {
    if (!terminal_)
        return;
    // The erase comes after the text, to remove the tail of a longer one shown before.
    std::fprintf(stderr, "\r%s\033[K", text.toLocal8Bit().constData());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::clear() {
    if (shown_)
        std::fputs("\r\033[K", stderr);
    shown_ = false;
}

void ProgressLine::say(const QString& text) {
    clear();
    command_.say(text);
}

void run_showing(const std::function<void()>& work, const std::function<QString()>& progress, ProgressLine& line,
                 std::chrono::milliseconds interval) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
        work();
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so work that has already ended is not missed.
        // The mutex guards only done: whatever progress() reads while work() changes it needs its
        // own synchronization.
        while (!finished.wait_for(lock, interval, [&] { return done; }))
            if (line.on_terminal())
                line.show(progress());
    }
    worker.join();
    line.clear();
}
