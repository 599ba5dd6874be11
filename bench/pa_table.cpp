/*
 * Makes a synthetic DBC file of PA records and replaces the file at the given path once it is
 * complete. PaRecords first draws fixed pools of municipalities, professionals, procedures,
 * diagnosis codes and establishments, then combines them into one record per call. RecordWriter
 * lays each record out in the field order of pa_fields(), so that list and the calls in
 * PaRecords::write must change together. write_pa_dbc drives both, compressing the records piece
 * by piece while it keeps a CRC of the uncompressed table, which it stores after the header at the
 * end.
 */
#include "pa_table.h"

#include "blast_dbf/crc32.h"
#include "support/dbf_builder.h"
#include "support/dcl_encoder.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Those of the PA tables, in their order, with their types and widths.
QList<DbfField> pa_fields() {
    const auto c = [](const char* name, int length) {
        return DbfField{name, length};
    };
    // The width takes in the decimals and the point: 20 with 2 decimals leaves 17 places for the
    // whole part.
    const auto n = [](const char* name, int length, int decimals = 0) {
        return DbfField{name, length, 'N', decimals};
    };
    // The 60 widths add up to 396, so a record is 397 bytes with its leading flag byte.
    return {c("PA_CODUNI", 7),     c("PA_GESTAO", 6),  c("PA_CONDIC", 2),      c("PA_UFMUN", 6),
            c("PA_REGCT", 4),      c("PA_INCOUT", 4),  c("PA_INCURG", 4),      c("PA_TPUPS", 2),
            c("PA_TIPPRE", 2),     c("PA_MN_IND", 1),  c("PA_CNPJCPF", 14),    c("PA_CNPJMNT", 14),
            c("PA_CNPJ_CC", 14),   c("PA_MVM", 6),     c("PA_CMP", 6),         c("PA_PROC_ID", 10),
            c("PA_TPFIN", 2),      c("PA_SUBFIN", 4),  c("PA_NIVCPL", 1),      c("PA_DOCORIG", 1),
            c("PA_AUTORIZ", 13),   c("PA_CNSMED", 15), c("PA_CBOCOD", 6),      c("PA_MOTSAI", 2),
            c("PA_OBITO", 1),      c("PA_ENCERR", 1),  c("PA_PERMAN", 1),      c("PA_ALTA", 1),
            c("PA_TRANSF", 1),     c("PA_CIDPRI", 4),  c("PA_CIDSEC", 4),      c("PA_CIDCAS", 4),
            c("PA_CATEND", 2),     c("PA_IDADE", 3),   c("IDADEMIN", 3),       c("IDADEMAX", 3),
            c("PA_FLIDADE", 1),    c("PA_SEXO", 1),    c("PA_RACACOR", 2),     c("PA_MUNPCN", 6),
            n("PA_QTDPRO", 11),    n("PA_QTDAPR", 11), n("PA_VALPRO", 20, 2),  n("PA_VALAPR", 20, 2),
            n("PA_UFDIF", 1),      n("PA_MNDIF", 1),   n("PA_DIF_VAL", 20, 2), n("NU_VPA_TOT", 20, 2),
            n("NU_PA_TOT", 20, 2), c("PA_INDICA", 1),  c("PA_CODOCO", 1),      c("PA_FLQT", 1),
            c("PA_FLER", 1),       c("PA_ETNIA", 4),   n("PA_VL_CF", 20, 2),   n("PA_VL_CL", 20, 2),
            n("PA_VL_INC", 20, 2), c("PA_SRV_C", 6),   c("PA_INE", 10),        c("PA_NAT_JUR", 4)};
}

// Fills one record field after field, each to its width: text left-justified, numbers right-justified with
// their decimals, as dBase stores them. Each value comes with its field's name, held against the layout on
// request: once is enough, as every record takes the same fields in the same order.
class RecordWriter {
public:
    // The record needs room for all the field widths plus one byte. That first byte is the dBase
    // deletion flag, a blank for a live record, and belongs to no field.
    RecordWriter(const QList<DbfField>& fields, char* record, bool check_names)
        : fields_(fields), at_(record), check_names_(check_names) {
        *at_++ = ' ';
    }

    // A longer value is cut at the field's width and an empty one leaves the field blank, so the
    // next field always starts in its place.
    void text(const char* name, QByteArrayView value) {
        const int width = next(name).length;
        const auto n = std::min<qsizetype>(value.size(), width);
        std::copy_n(value.data(), n, at_);
        std::fill(at_ + n, at_ + width, ' ');
        at_ += width;
    }

    // `value` in units of the last decimal; the fields are wide enough for every value made here.
    void number(const char* name, std::int64_t value) {
        // Digits are written from the right end of the field backwards. With 2 decimals, 12345
        // becomes 123.45 and 5 becomes 0.05. The value must not be negative, as no sign is
        // written.
        const DbfField& field = next(name);
        char* p = at_ + field.length;
        for (int d = 0; d < field.decimals; ++d, value /= 10)
            *--p = char('0' + value % 10);
        if (field.decimals > 0)
            *--p = '.';
        // The first pass runs even when nothing is left of the value, so zero gives 0 or 0.00 and
        // not a blank. The loop stops at the field's left edge, which keeps it out of the field
        // before.
        for (bool first = true; p > at_ && (first || value > 0); first = false, value /= 10)
            *--p = char('0' + value % 10);
        std::fill(at_, p, ' ');
        at_ += field.length;
    }

    // Every field written in order, as far as checked: a record of another width would shift every record
    // after it, one out of order would put its values under another field.
    bool fits() const { return !misplaced_ && field_ == fields_.size(); }

private:
    // Past the last field, one of no width.
    const DbfField& next(const char* name) {
        // With no width, text() and number() write nothing for a surplus call, so it cannot run
        // past the record; fits() then reports it.
        static const DbfField beyond{{}, 0};
        if (field_ >= fields_.size()) {
            misplaced_ = true;
            return beyond;
        }
        // Once set, the flag stays set: a later field that matches does not hide an earlier one
        // that did not.
        misplaced_ = misplaced_ || (check_names_ && fields_[field_].name != name);
        return fields_[field_++];
    }

    // Held by reference, so the list must outlive the writer.
    const QList<DbfField>& fields_;
    char* at_;
    bool check_names_;
    bool misplaced_ = false;
    qsizetype field_ = 0;
};

// An establishment (CNES) keeps these values in each of its records. Its staff are the
// `professionals` consecutive entries of the shared list from `first_professional` on, and ranges
// of different units may overlap.
struct Unit { // an establishment (CNES) and what all of its records share
    QByteArray cnes, gestao, condic, ufmun, regct, tpups, tippre, mn_ind, cnpjcpf, cnpjmnt, cnpj_cc, nat_jur;
    int first_professional;
    int professionals;
    bool primary_care;
};

// A procedure fixes its codes, age limits and unit price. A blank srv_c leaves PA_SRV_C blank, and
// needs_cid asks for a main diagnosis in records that are not consolidated.
struct Procedure {
    QByteArray code, tpfin, subfin, nivcpl, idade_min, idade_max, srv_c;
    std::int64_t cents; // the unit price
    bool needs_cid;
};

struct Professional {
    QByteArray cns, cbo;
};

// The records of one month of one state (São Paulo): a few thousand establishments, each sending its records
// together as the files list them, repeated codes from small sets, a few fields mostly blank.
class PaRecords {
public:
    // The pools are filled in order of need: the units draw from the municipalities and from the
    // number of professionals, so both must be there before them.
    PaRecords() {
        for (int k = 1; k <= 573; ++k)
            municipalities_.append(QByteArray::number(350000 + 10 * k));
        const char* const cbos[] = {"225125", "225142", "223505", "322205", "515105", "223208", "225170", "251510",
                                    "223605", "324115", "221205", "223405", "225250", "225124", "225320", "223710",
                                    "322245", "225133", "223810", "225203", "225265", "322230", "514320", "225151"};
        // One professional in seven gets a random code starting with 2, which adds a long tail of
        // rare codes to the 24 common ones.
        for (int i = 0; i < 20000; ++i)
            professionals_.append(
                Professional{pick({"1", "2", "7", "8", "9"}) + digits(14),
                             i % 7 == 6 ? "2" + digits(5) : QByteArray(cbos[skewed(std::size(cbos))])});
        // Three procedures in ten cost nothing; the others cost from 100 to 80396 cents (20099
        // times 4). The code is 2 + 1 + 1 + 6 characters, the full width of PA_PROC_ID.
        for (int i = 0; i < 900; ++i) {
            const QByteArray group = pick({"01", "02", "02", "02", "03", "03", "03", "04", "05", "06", "07", "08"});
            const bool zero = random_.bounded(10) < 3;
            procedures_.append(Procedure{
                group + "0" + QByteArray::number(1 + random_.bounded(9)) + digits(6),
                pick({"06", "06", "06", "06", "04", "01", "05", "07"}),
                random_.bounded(6) == 0 ? "00" + digits(2) : QByteArray("0000"),
                QByteArray::number(1 + random_.bounded(3)), pick({"000", "000", "001", "012", "018"}),
                pick({"130", "130", "110", "099", "017"}), random_.bounded(5) < 3 ? QByteArray() : "1" + digits(5),
                zero ? 0 : std::int64_t(100 + random_.bounded(20000)) * (1 + random_.bounded(4)),
                random_.bounded(3) == 0});
        }
        for (int i = 0; i < 400; ++i)
            cids_.append(QByteArray(1, char('A' + random_.bounded(20))) + digits(3));
        for (int i = 0; i < 6000; ++i) {
            // A third of the establishments in the capital, the rest spread over the state.
            const QByteArray place =
                random_.bounded(3) == 0 ? QByteArray("355030") : municipalities_[skewed(municipalities_.size())];
            const bool state = random_.bounded(4) == 0;
            const bool company = random_.bounded(3) > 0;
            // The first professional is at most 19959 and the count at most 39, so the last index
            // is 19997, inside the list of 20000. Changing either bound must keep this sum below
            // the list's size.
            units_.append(Unit{digits(7), state ? QByteArray("350000") : place, state ? "EP" : pick({"PG", "MN"}),
                               place, pick({"0000", "0000", "7100", "7101"}),
                               pick({"02", "02", "02", "04", "05", "07", "22", "36", "39", "40", "70"}),
                               pick({"00", "20", "22", "30", "40", "50", "60", "61", "80"}), state ? "E" : "M",
                               company ? digits(14) : QByteArray(), random_.bounded(3) == 0 ? digits(14) : QByteArray(),
                               company ? digits(8) + "000100" : QByteArray(14, '0'),
                               pick({"1023", "1031", "1244", "2062", "2240", "3069", "3999"}),
                               random_.bounded(int(professionals_.size()) - 40), 3 + random_.bounded(37),
                               random_.bounded(3) == 0});
        }
    }

    // `record` must have room for a whole record of `fields`. Successive calls belong together, as
    // a unit's run goes on from one call to the next.
    void write(const QList<DbfField>& fields, char* record) {
        // A run is 1 to 400 records of one unit. Its neighbours then repeat the same leading
        // fields, which matters to how well the table compresses.
        if (left_in_run_ == 0) {
            unit_ = &units_[skewed(units_.size())];
            left_in_run_ = 1 + int(random_.bounded(400));
        }
        --left_in_run_;
        const Unit& u = *unit_;
        const Procedure& proc = procedures_[skewed(procedures_.size())];
        const Professional& who = professionals_[u.first_professional + int(random_.bounded(u.professionals))];
        const unsigned kind = random_.bounded(100);
        // Of 100 records, about 45 are C, 40 I, 8 P and 7 S. C stands for no single patient below:
        // age, sex, race and professional's number get filler values.
        const char doc = kind < 45 ? 'C' : kind < 85 ? 'I' : kind < 93 ? 'P' : 'S';
        const bool consolidated = doc == 'C';
        const bool apac = doc == 'P' || doc == 'S';
        const unsigned where = random_.bounded(100);
        // A consolidated record stays in the unit's own municipality. Of the others, 75 % do too,
        // 22 % take one from the state's list and 3 % one from another state.
        const QByteArray& home = consolidated || where < 75 ? u.ufmun
                                 : where < 97 ? municipalities_[random_.bounded(int(municipalities_.size()))]
                                              : other_states_[random_.bounded(3)];
        // Consolidated quantities run from 1 to 2000, mostly small because of the two skewed
        // draws. The others are 1 seven times in eight, else 2 to 10.
        const std::int64_t quantity = consolidated         ? 1 + skewed(1 + skewed(2000))
                                      : random_.bounded(8) ? 1
                                                           : 2 + random_.bounded(9);
        const unsigned verdict = random_.bounded(100);
        // Approved in full for 95 %, not at all for 4 %, by half for 1 %, rounded down: half of 1
        // is 0. It never exceeds the quantity, so the difference written to PA_DIF_VAL is never
        // negative.
        const std::int64_t approved = verdict < 95 ? quantity : verdict < 99 ? 0 : quantity / 2;
        const std::int64_t value = quantity * proc.cents;
        const std::int64_t value_approved = approved * proc.cents;
        const QByteArray age =
            consolidated ? QByteArray("999") : QByteArray::number(random_.bounded(100)).rightJustified(3, '0');
        const QByteArray race =
            consolidated ? QByteArray("99") : pick({"01", "01", "03", "03", "02", "04", "05", "99"});

        // Only the first record has its names compared; the later ones are still checked for the
        // number of fields.
        RecordWriter r(fields, record, made_++ == 0);
        r.text("PA_CODUNI", u.cnes);
        r.text("PA_GESTAO", u.gestao);
        r.text("PA_CONDIC", u.condic);
        r.text("PA_UFMUN", u.ufmun);
        r.text("PA_REGCT", u.regct);
        r.text("PA_INCOUT", random_.bounded(20) ? "0000" : "7102");
        r.text("PA_INCURG", random_.bounded(50) ? "0000" : "7103");
        r.text("PA_TPUPS", u.tpups);
        r.text("PA_TIPPRE", u.tippre);
        r.text("PA_MN_IND", u.mn_ind);
        r.text("PA_CNPJCPF", u.cnpjcpf);
        r.text("PA_CNPJMNT", u.cnpjmnt);
        r.text("PA_CNPJ_CC", u.cnpj_cc);
        r.text("PA_MVM", "202303");
        const unsigned late = random_.bounded(100);
        r.text("PA_CMP", late < 85 ? "202303" : late < 95 ? "202302" : "202301");
        r.text("PA_PROC_ID", proc.code);
        r.text("PA_TPFIN", proc.tpfin);
        r.text("PA_SUBFIN", proc.subfin);
        r.text("PA_NIVCPL", proc.nivcpl);
        r.text("PA_DOCORIG", QByteArrayView(&doc, 1));
        r.text("PA_AUTORIZ", apac ? "3523" + digits(9) : QByteArray());
        r.text("PA_CNSMED", consolidated ? QByteArray(15, '0') : who.cns);
        r.text("PA_CBOCOD", who.cbo);
        r.text("PA_MOTSAI", apac ? pick({"21", "21", "12", "15", "41", "51"}) : QByteArray("00"));
        r.text("PA_OBITO", random_.bounded(1000) ? "0" : "1");
        r.text("PA_ENCERR", apac && random_.bounded(4) == 0 ? "1" : "0");
        r.text("PA_PERMAN", apac ? "1" : "0");
        r.text("PA_ALTA", random_.bounded(50) ? "0" : "1");
        r.text("PA_TRANSF", "0");
        r.text("PA_CIDPRI", proc.needs_cid && !consolidated ? cids_[skewed(cids_.size())] : QByteArray("0000"));
        r.text("PA_CIDSEC", random_.bounded(10) ? QByteArray("0000") : cids_[skewed(cids_.size())]);
        r.text("PA_CIDCAS", "0000");
        const unsigned care = random_.bounded(100);
        r.text("PA_CATEND", care < 70 ? "01" : care < 92 ? "02" : care < 96 ? "06" : "");
        r.text("PA_IDADE", age);
        r.text("IDADEMIN", proc.idade_min);
        r.text("IDADEMAX", proc.idade_max);
        r.text("PA_FLIDADE", consolidated ? "0" : "1");
        r.text("PA_SEXO", consolidated ? "0" : random_.bounded(2) ? "F" : "M");
        r.text("PA_RACACOR", race);
        r.text("PA_MUNPCN", home);
        r.number("PA_QTDPRO", quantity);
        r.number("PA_QTDAPR", approved);
        r.number("PA_VALPRO", value);
        r.number("PA_VALAPR", value_approved);
        r.number("PA_UFDIF", home.startsWith("35") ? 0 : 1);
        // Compares the codes and not the draw above, since a municipality drawn from the state's
        // list can turn out to be the unit's own.
        r.number("PA_MNDIF", home == u.ufmun ? 0 : 1);
        r.number("PA_DIF_VAL", value - value_approved);
        r.number("NU_VPA_TOT", value_approved);
        r.number("NU_PA_TOT", value);
        r.text("PA_INDICA", approved > 0 ? "5" : "0");
        r.text("PA_CODOCO", random_.bounded(10) ? "1" : "0");
        r.text("PA_FLQT", approved == quantity ? "K" : "R");
        r.text("PA_FLER", random_.bounded(30) ? "0" : "1");
        r.text("PA_ETNIA", race == "05" ? "X" + digits(3) : QByteArray());
        r.number("PA_VL_CF", proc.tpfin == "04" ? value_approved : 0);
        r.number("PA_VL_CL", 0);
        // Integer division in cents drops the remainder: 1005 cents give 100.
        r.number("PA_VL_INC", u.regct == "0000" ? 0 : value_approved / 10);
        r.text("PA_SRV_C", proc.srv_c);
        r.text("PA_INE", u.primary_care && random_.bounded(2) ? digits(10) : QByteArray());
        r.text("PA_NAT_JUR", u.nat_jur);
        // A fault of this file, not of the machine: no table is worth making with it.
        if (!r.fits())
            qFatal("the PA record does not follow the table's fields");
    }

private:
    QByteArray digits(int count) {
        QByteArray out(count, '0');
        for (char& d : out)
            d = char('0' + random_.bounded(10));
        return out;
    }

    // Repeating a value in the list raises its weight: "02" three times among twelve comes up one
    // time in four. The list must not be empty.
    QByteArray pick(std::initializer_list<const char*> values) {
        return QByteArray(*(values.begin() + random_.bounded(int(values.size()))));
    }

    // An index below `size`, the first ones far more often: a few codes make most records, as in the real files.
    int skewed(qsizetype size) { return int(random_.bounded(1 + random_.bounded(int(size)))); }

    // The fixed seed repeats the same draws from run to run, so that tables can be compared.
    // Adding, removing or moving a draw changes the values after it.
    QRandomGenerator random_{2023};
    QList<QByteArray> municipalities_;
    const std::array<QByteArray, 3> other_states_{"330455", "310620", "410690"};
    QList<Professional> professionals_;
    QList<Procedure> procedures_;
    QList<QByteArray> cids_;
    QList<Unit> units_;
    // Points into units_, which must not change after the constructor. It is null until the first
    // write(), where left_in_run_ is 0 and a unit is chosen.
    const Unit* unit_ = nullptr;
    int left_in_run_ = 0;
    std::uint64_t made_ = 0;
};

} // namespace

// Returns the sizes of the expanded table and of the DBC, or nothing when a step on the file
// fails. Zero records still give a valid run: header and end marker only.
std::optional<MadeDbc> write_pa_dbc(const QString& path, std::uint32_t records) {
    DbfTable shape;
    shape.fields = pa_fields();
    shape.declared = records;
    shape.pad = 0;
    // The shape holds no rows, so an end marker here would land before the records; it is added
    // after the last one instead.
    shape.end_marker = false;
    const QByteArray header = shape.bytes();
    int record_length = 1;
    for (const DbfField& f : shape.fields)
        record_length += f.length;

    // Written under another name, so that an unfinished file never stands at `path`.
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    // Four zero bytes hold the place of the CRC, which is known only after the last record.
    bool ok = file.write(header) == header.size() && file.write(QByteArray(4, '\0')) == 4;
    std::uint32_t crc = dcl::crc32(0, header.constData(), std::size_t(header.size()));
    DclImploder imploder(0, 6);
    PaRecords maker;
    // One piece is at most 8192 x 397 = 3252224 bytes, so the uncompressed records held at a time
    // do not grow with the table.
    constexpr std::uint32_t per_piece = 8192;
    QByteArray piece;
    for (std::uint32_t done = 0; ok && done < records;) {
        // The last piece takes what is left: 20000 records go as 8192, 8192 and 3616.
        const std::uint32_t count = std::min(per_piece, records - done);
        piece.resize(qsizetype(count) * record_length);
        for (std::uint32_t i = 0; i < count; ++i)
            maker.write(shape.fields, piece.data() + qsizetype(i) * record_length);
        done += count;
        crc = dcl::crc32(crc, piece.constData(), std::size_t(piece.size()));
        const QByteArray stream = imploder.add(piece);
        ok = file.write(stream) == stream.size();
    }
    // The end marker is part of the table: it enters both the CRC and the compressed stream, and
    // is the 1 added to the table's size below.
    const char end = 0x1A;
    crc = dcl::crc32(crc, &end, 1);
    QByteArray rest = imploder.add(QByteArrayView(&end, 1));
    rest += imploder.finish();
    ok = ok && file.write(rest) == rest.size();
    QByteArray stored(4, '\0');
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        stored[i] = char(crc >> (8 * i));
    // Goes back to the four bytes kept after the header. The flush brings out a failed write
    // before the file takes its final name.
    ok = ok && file.seek(header.size()) && file.write(stored) == 4 && file.flush();
    const qint64 dbc_bytes = file.size();
    file.close();
    // QFile::rename does not overwrite, so a file already at `path` has to go first.
    if (!ok || (QFile::exists(path) && !QFile::remove(path)) || !file.rename(path)) {
        file.remove();
        return std::nullopt;
    }
    return MadeDbc{header.size() + std::int64_t(records) * record_length + 1, dbc_bytes};
}
