// blast-dbf IN.dbc OUT.dbf: expands a DBC file into the dBase table it was made from.
//
// A DBC file is the table's header (H bytes, H at offset 8), the CRC-32 of the whole expanded table, and the
// records compressed as one DCL "implode" stream. The table is written to a hidden file beside OUT that is
// renamed only once the stream has ended and the checksum agrees, so a failed run never leaves a table that
// could pass for a good one, and never touches a file that stood at OUT before it.
//
// With OUT "-" the table goes to standard output as it expands, so that a reader can convert it meanwhile
// instead of waiting for a whole file on disk. The checksum can only be checked at the end: such a reader
// must take what it read as good only once the exit status is 0.

#include "blast_dbf/crc32.h"
#include "core/errno_text.h"
#include "blast_dbf/explode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// A dBase header is 32 bytes plus at least the terminator of the field descriptors.
constexpr std::size_t min_header = 33;

// The expanded table is as long as its header declares: header, records, and the end-of-file byte. The real
// files published so far match that to the byte; the margin leaves room for a few stray bytes a writer might
// add, while a stream that goes on expanding far beyond its table (a few KiB that unfold into gigabytes) is
// stopped before it fills the disk.
constexpr std::uint64_t trailing_margin = 512;
// How far past its declared size a stream is expanded (and not written) to count the records it really holds.
constexpr std::uint64_t counted_beyond = 256ULL << 20;

class Failure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string reason(int err) {
    if (const char* text = errno_text(err))
        return text;
    return "erro do sistema " + std::to_string(err) + " (" + std::strerror(err) + ")";
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string hex(std::uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

// Where the expanded table goes.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    virtual ~Output() = default;

    virtual void write(const void* data, std::size_t size) = 0;
    // The table is whole and its checksum agrees.
    virtual void commit() = 0;
};

// Standard output, in large blocks: a pipe to a reader that converts as the table arrives.
// The decoder hands over blocks of a quarter MiB, so they go straight into the pipe: through stdio each
// byte would be copied once more, a tenth of the decoding time.
class StandardOutput final : public Output {
public:
    void write(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Failure("não foi possível gravar na saída padrão: " + reason(errno));
            bytes += n;
            size -= std::size_t(n);
        }
    }

    void commit() override {}
};

// The table under a hidden name in OUT's folder; removed again unless commit() renames it to OUT.
class PendingOutput final : public Output {
public:
    explicit PendingOutput(const fs::path& target) : target_(target) {
        std::random_device random;
        for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
            char suffix[20];
            std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
            path_ = target.parent_path() / ("." + target.filename().string() + suffix);
            errno = 0;
            // "x" never opens a file that exists already, so a name taken by someone else is left alone.
            file_.reset(std::fopen(path_.string().c_str(), "wbx"));
            if (!file_ && errno != EEXIST)
                break;
        }
        if (!file_)
            throw Failure("não foi possível criar " + target.string() + ": " + reason(errno));
    }
    ~PendingOutput() override {
        if (file_) {
            file_.reset();
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    void write(const void* data, std::size_t size) override {
        if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size)
            throw Failure("não foi possível gravar " + target_.string() + ": " + reason(errno));
    }

    void commit() override {
        std::FILE* f = file_.release();
        if (std::fclose(f) != 0) {
            const int err = errno;
            std::error_code ignored;
            fs::remove(path_, ignored);
            throw Failure("não foi possível gravar " + target_.string() + ": " + reason(err));
        }
        std::error_code ec;
        fs::rename(path_, target_, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(path_, ignored);
            throw Failure("não foi possível criar " + target_.string() + ": " + ec.message());
        }
    }

private:
    fs::path target_;
    fs::path path_;
    File file_;
};

// Reads exactly `size` bytes; false when the file ends first.
bool read_exact(std::FILE* file, const std::string& name, unsigned char* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, file);
    if (got != size && std::ferror(file))
        throw Failure("erro de leitura em " + name + ": " + reason(errno));
    return got == size;
}

// Sent to standard output rather than to a file.
bool to_standard_output(const fs::path& out) {
    return out == "-";
}

void expand(const fs::path& in, const fs::path& out) {
    const std::string name = in.string();
    errno = 0;
    File input(std::fopen(name.c_str(), "rb"));
    if (!input)
        throw Failure("não foi possível abrir " + name + ": " + reason(errno));

    unsigned char start[10];
    if (!read_exact(input.get(), name, start, sizeof start))
        throw Failure(name + ": arquivo curto demais para um DBC");
    const std::size_t header_size = start[8] | start[9] << 8;
    if (header_size < min_header)
        throw Failure(name + ": comprimento de cabeçalho inválido (" + std::to_string(header_size) + " bytes)");

    // The header, then the stored CRC right after it.
    auto header = std::make_unique<unsigned char[]>(header_size + 4);
    std::memcpy(header.get(), start, sizeof start);
    const std::size_t rest = header_size + 4 - sizeof start;
    if (!read_exact(input.get(), name, header.get() + sizeof start, rest))
        throw Failure(name + ": arquivo termina antes do fim do cabeçalho de " + std::to_string(header_size) +
                      " bytes");
    const std::uint32_t stored_crc = le32(header.get() + header_size);
    const std::uint64_t records = le32(header.get() + 4);
    const std::uint64_t record_length = header[10] | header[11] << 8;
    const std::uint64_t declared = header_size + records * record_length + 1;
    std::uint64_t written = header_size;

    std::unique_ptr<Output> sink;
    if (to_standard_output(out))
        sink = std::make_unique<StandardOutput>();
    else
        sink = std::make_unique<PendingOutput>(out);
    Output& output = *sink;
    output.write(header.get(), header_size);
    std::uint32_t crc = dcl::crc32(0, header.get(), header_size);

    const auto read = [&](unsigned char* buffer, std::size_t capacity) {
        const std::size_t got = std::fread(buffer, 1, capacity, input.get());
        if (got == 0 && std::ferror(input.get()))
            throw Failure("erro de leitura em " + name + ": " + reason(errno));
        return got;
    };
    // Past the declared size nothing more is written: the stream is only expanded on, up to a bound, to tell
    // how many records the header left out.
    const auto records_in = [&](std::uint64_t bytes) {
        return record_length == 0 ? 0 : (bytes - header_size - 1) / record_length;
    };
    const auto too_long = [&](bool whole) {
        return Failure(name + ": o cabeçalho declara " + std::to_string(records) + " registros, mas a tabela tem " +
                       (whole ? "" : "mais de ") + std::to_string(records_in(written)));
    };
    const auto write = [&](const unsigned char* data, std::size_t size) {
        written += size;
        if (written > declared + trailing_margin) {
            if (written > declared + counted_beyond)
                throw too_long(false);
            return;
        }
        crc = dcl::crc32(crc, data, size);
        output.write(data, size);
    };
    try {
        dcl::explode(read, write);
    } catch (const dcl::StreamError& e) {
        throw Failure(name + ": " + e.what());
    }
    if (written > declared + trailing_margin)
        throw too_long(true);

    // A stored zero means the writer did not record a checksum.
    if (stored_crc != 0 && crc != stored_crc)
        throw Failure(name + ": CRC da tabela expandida não confere (gravado " + hex(stored_crc) + ", calculado " +
                      hex(crc) + ")");
    output.commit();
}

void run(const fs::path& in, const fs::path& out) {
    std::error_code ec;
    if (!to_standard_output(out) && fs::equivalent(in, out, ec))
        throw Failure("a saída " + out.string() + " é o próprio arquivo de entrada");
    // A failure leaves OUT as it found it: a file standing there may be someone's own, and the caller
    // learns from the exit status that no table was written.
    expand(in, out);
}

// The caller reads one line; a name holding a line break must not make it two.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = '?';
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("uso: blast-dbf ENTRADA.dbc SAIDA.dbf (SAIDA - para a saída padrão)\n", stderr);
        return 2;
    }
    try {
        run(argv[1], argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "blast-dbf: %s\n", one_line(e.what()).c_str());
        return 1;
    }
}
