// vorn-dbc2csv --uma-tabela: every input into one table (combined_table.h).
#pragma once

#include "command_line/command.h"
#include "table/output_format.h"
#include "table/row_selection.h"

#include <QString>
#include <QStringList>

#include <memory>

// Converts `files` into the one table `name` (its extension added unless it has it) in `folder`, or, when that is
// empty, in the inputs' folder if they share one, else in the current folder. Returns the command's exit status;
// on a stop signal it ends the process by that signal once nothing of the table is left.
// With a selection, only its rows and columns, and each file's line says what it kept.
int write_one_table(const Command& command, const QString& name, const QStringList& files, const QString& folder,
                    OutputFormat format, const std::shared_ptr<const RowSelection>& selection);
