// The replies the processor benchmarks run on, built the same way as in processors.bench.mjs so
// that the native and the WebAssembly figures are comparable.
#pragma once

#include <string>

namespace plenx::bench {

// A prefs reply of about 2,000 preferences as the server sends it after sign-in: short flags
// and numbers, some longer texts (signatures, rules), a MailboxesSort of 40 mailboxes and a
// DirectoryBooks element.
inline std::string prefsReply(int count = 2000) {
    std::string out = R"([{"_tagName":"prefs","_children":[)";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        std::string value;
        switch (i % 5) {
        case 0:
            value = i % 2 ? "YES" : "NO";
            break;
        case 1:
            value = std::to_string(i * 37);
            break;
        case 2:
            value = "Europe/Berlin";
            break;
        case 3:
            value = "\\u00c4nderung " + n + " f\\u00fcr \\\"Projekt\\\"";
            break;
        default:
            for (int k = 0; k < 8; ++k) {
                value += "Mit freundlichen Gr\\u00fc\\u00dfen, Abteilung " + n + ". ";
            }
        }
        out += R"({"_tagName":"Pref)" + n + R"(Setting","_text":")" + value + R"("},)";
    }
    out += R"({"_tagName":"MailboxesSort","_children":[)";
    for (int i = 0; i < 40; ++i) {
        out += (i ? "," : "");
        out += R"({"_tagName":"subKey","key":"Folder )" + std::to_string(i) +
               R"(","_children":[{"_tagName":"subKey","key":"field","_text":"SUBJECT"},)"
               R"({"_tagName":"subKey","key":"order","_text":"asc"}]})";
    }
    out += R"(]},{"_tagName":"DirectoryBooks","_children":[)";
    for (int i = 0; i < 5; ++i) {
        out += (i ? "," : "");
        out += R"({"_tagName":"subKey","key":"Book )" + std::to_string(i) +
               R"(","_text":"ou=book)" + std::to_string(i) + R"(,dc=example,dc=com"})";
    }
    out += "]}]}]";
    return out;
}

// A file-storage listing of 10,000 entries, one in ten a folder, names in mixed case with some
// accented capitals, in no particular order.
inline std::string listingReply(int count = 10000) {
    static const char* const stems[] = {"Report",          "invoice", "\\u00c4nderungen", "photo",
                                        "Zusammenfassung", "budget",  "\\u00c9t\\u00e9",  "notes"};
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        const int k = (i * 7919) % count; // a fixed shuffle
        const bool dir = k % 10 == 0;
        out += (i ? "," : "");
        out += std::string(R"({"_tagName":")") + (dir ? "directory" : "file") +
               R"(","fileName":")" + stems[k % 8] + " " + std::to_string(k) + (dir ? "" : ".pdf") +
               R"(","size":")" + std::to_string(k * 1013 % 9000000) +
               R"(","timeModified":"2026011)" + std::to_string(k % 10) + R"(T101500"})";
    }
    out += "]";
    return out;
}

} // namespace plenx::bench
