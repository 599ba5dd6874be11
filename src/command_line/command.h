// What every command of the program shares on its command line: how it speaks on standard error, its usage errors,
// the words of its arguments, its progress line and the work it runs beside that line. A command is its own options,
// texts and work, and little else.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// How a command speaks: one line on standard error per thing said, its name first, so that a log of several
// commands tells whose each line is.
class Command final {
public:
    explicit Command(const char* name) : name_(name) {}

    const char* name() const { return name_; }

    void say(const QString& line) const;
    // About an input, named by the bytes the command line gave: a name that is not text in the system's encoding is
    // shown as it is, not as the replacement characters it would decode to.
    void say_about(const QByteArray& input, const QString& line) const;

    // Wrong arguments: said, with the way to the help, and the status 2 to end with.
    int usage_error(const QString& why) const;

    // Makes the output folder when it is missing. A folder that cannot be made (a file in the way, a full disk) is a
    // failure, not a wrong argument: said, and false.
    bool make_folder(const QString& folder) const;

private:
    const char* name_;
};

// The words of a command line, taken one at a time. Each keeps the bytes it was given, for a file name that is no
// text; an option's value comes as "--option=VALUE" or as the next word.
class Words final {
public:
    Words(int argc, char** argv);

    // Moves to the next word; false after the last.
    bool next();
    const QString& word() const { return words_[at_]; }
    const QByteArray& given() const { return given_[at_]; }
    // Whether the word is one of `names`, alone or as "--name=VALUE".
    bool is(std::initializer_list<const char*> names) const;
    // The value of the option at hand: after its "=", or the next word, which it then moves to; nothing when the
    // option is the last word.
    std::optional<QString> value();
    // The next word as a value however it looks ("-o -x" names a folder "-x"), or nothing when there is none.
    std::optional<QString> next_word();

private:
    QStringList words_;
    std::vector<QByteArray> given_;
    qsizetype at_ = -1;
};

// Whether a name given on the command line is text in the system's encoding (UTF-8): one that is not cannot be
// opened through the program's text paths, and is told so rather than as a file that does not exist.
bool name_is_text(const QByteArray& name);
// What is said of such a name.
QString name_not_text();

// A line on standard error that shows how the work goes, rewritten in place on a terminal; off a terminal (a log)
// there is none, and lines said through it stand alone.
class ProgressLine final {
public:
    explicit ProgressLine(const Command& command);

    bool on_terminal() const { return terminal_; }
    // Shows `text` in place of what the line showed; nothing off a terminal.
    void show(const QString& text);
    // Clears the line, so that what is said next starts at the left.
    void clear();
    // Says `text` as a line of its own, above the progress line.
    void say(const QString& text);

private:
    const Command& command_;
    bool terminal_;
    bool shown_ = false;
};

// Runs `work` on a thread of its own while this thread shows `progress()` on the line every `interval`; returns once
// the work has ended, at once rather than on the next tick. Whatever `work` throws is its own to catch.
void run_showing(const std::function<void()>& work, const std::function<QString()>& progress, ProgressLine& line,
                 std::chrono::milliseconds interval);
