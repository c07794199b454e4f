// Command numbers of the protocol's requests. The interface sends plain request names; the
// numbers serve callers that carry requests in compact form.
#include "exports.gen.h"
#include "utils/json.h"

#include <array>

namespace plenx {

namespace {

// Index = command number. Numbers are stable: append new names, never reorder.
constexpr std::array<std::string_view, 72> kCommands{
    "", // 0: no command
    "folderOpen",
    "folderClose",
    "folderBrowse",
    "folderRead",
    "folderSync",
    "folderReport",
    "folderMessage",
    "mailboxList",
    "mailboxCreate",
    "mailboxDelete",
    "mailboxRename",
    "mailboxSubscribe",
    "mailboxSync",
    "mailboxSubList",
    "mailboxSubUpdate",
    "mailboxACLList",
    "mailboxACLUpdate",
    "mailboxAliasList",
    "messageAppend",
    "messageCopy",
    "messageMove",
    "messageMark",
    "messageRemove",
    "messageSubmit",
    "prefsRead",
    "prefsStore",
    "fileList",
    "fileRead",
    "fileWrite",
    "fileRemove",
    "fileRename",
    "fileCopy",
    "fileDirCreate",
    "fileDirInfo",
    "fileAttrRead",
    "fileAttrWrite",
    "fileSubList",
    "fileSubUpdate",
    "fileLock",
    "fileUnlock",
    "filesSubscribe",
    "skinFileRead",
    "skinFileList",
    "taskStart",
    "taskEvent",
    "taskList",
    "calendarOpen",
    "calendarStore",
    "contactsStore",
    "tasksStore",
    "notesStore",
    "rosterList",
    "signalBind",
    "sendIM",
    "readIM",
    "presenceStore",
    "retrieveURL",
    "runScript",
    "SMIMEGet",
    "SMIMESet",
    "datasetGet",
    "datasetList",
    "cliExecute",
    "callStart",
    "readTime",
    "readStatus",
    "whoAmI",
    "verifyIdentity",
    "listKnownValues",
    "sessionClose",
    "noop",
};

std::string_view commandName(std::int64_t number) {
    if (number <= 0 || number >= static_cast<std::int64_t>(kCommands.size())) {
        return {};
    }
    return kCommands[static_cast<std::size_t>(number)];
}

} // namespace

} // namespace plenx

namespace plenx::exports {

// The name of a command number; "" for a number without a command.
std::string resolveCmd(std::int32_t command) {
    return std::string(commandName(command));
}

// A JSON array of command numbers to the array of their names, position for position; an item
// that is no known command number gives "". Anything but an array gives [].
std::string resolveCmds(std::string_view commands) {
    const json::Parsed parsed = json::parse(commands);
    const json::Array* numbers = parsed.value.asArray();
    if (numbers == nullptr) {
        return "[]";
    }
    std::string out = "[";
    for (std::size_t i = 0; i < numbers->size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        const auto n = (*numbers)[i].asInt64();
        json::appendQuoted(out, n ? commandName(*n) : std::string_view());
    }
    out += ']';
    return out;
}

std::string engineVersion() {
    return "0.9.1";
}

} // namespace plenx::exports
