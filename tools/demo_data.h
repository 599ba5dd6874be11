#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

// A table the local service can preview and extract from.
struct DemoTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The exception check counts nlohmann::json's special members as throwing; this aggregate's own never throw.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct DemoData {
    nlohmann::ordered_json catalogue;        // the answer of the sign-in request
    std::map<std::string, DemoTable> tables; // by index_bq; FTP-sourced entries have none
};

// Several service datasets (one title twice, a value "99", one without filters, one without
// columns) and FTP-sourced entries whose index_bq names ftp_host: four notifiable diseases, and each other
// system of the server whole, with filter groups of its states, groups, years and months.
DemoData make_demo_data(const std::string& ftp_host);

// A preview answer of `rows` rows in each of `columns` columns, members in order "0", "1", ...
std::string large_preview_answer(int columns, int rows);
