#pragma once

#include <QString>

// Where the checkout keeps what tests and benchmarks read. Only test_paths.cpp is built with these places in
// it: a unit that spelt them out would differ in every clone and never come from the compiler cache.

// The folder of real DBC files, kept in the repository.
QString fixtures_dir();

// The local FTP server, a script run with the system interpreter.
QString ftp_server_script();

// A script of tests/support, by its file name.
QString support_script(const QString& name);

// The folder where scripts/install-deps put the Parquet readers (DuckDB and hyparquet, from the npm registry).
QString parquet_readers_dir();
