#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <span>

// Writes CSV in the form of RFC 4180 into UTF-8: comma separated, a field quoted only when it holds a comma,
// a double quote, CR or LF (its double quotes then doubled), and CR LF after every row.
class CsvWriter final {
public:
    // Creates the file, or empties it if it exists; throws FileError.
    explicit CsvWriter(const QString& path);
    // Writes what is still buffered and closes; a failure here goes unreported, close() reports it.
    ~CsvWriter();

    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void write_row(const QStringList& fields);
    // Each byte is the Latin-1 character of the same number.
    void write_row(std::span<const QByteArrayView> latin1_fields);
    void close();

private:
    // Appends one field, with the comma before it unless it is the row's first.
    void put(bool first, const char* data, std::size_t size, bool widen_latin1);
    void end_row();
    char* reserve(std::size_t size);
    void flush();
    [[noreturn]] void throw_write_failure() const;

    QString name_;
    QFile file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};
