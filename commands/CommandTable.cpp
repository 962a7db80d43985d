/*
 * Defines the fixed list of chat commands and tells the parser which word selects each one. The
 * parser walks the rows in order and asks for the typed word of each, which comes from a [text]
 * setting or from the row itself.
 */
#include "commands/CommandTable.h"

#include <iterator>

#include "commands/ModerationCommands.h"
#include "commands/PersonalCommands.h"
#include "commands/RoomCommands.h"
#include "foundation/Settings.h"

namespace {
// Row order matters beyond equal words, because a second longer word that starts with the typed
// one ends the parser's search as ambiguous. With the ME setting at "ME", /ME passes MESSAGE as a
// candidate and then matches exactly; with MEMO also above ME it would be ambiguous.
const CCommand kCommands[] = {
    // [text] setting of the word, word, takes a target, limited, handler
    {"MSG_COMMAND_HELP", "HELP", true, false, HelpCommand},
    {nullptr, "MLIST", false, false, MlistCommand},
    {"MSG_COMMAND_IGNORE", "IGNORE", true, true, IgnoreCommand},
    {"MSG_COMMAND_JOIN", "JOIN", true, true, JoinCommand},
    {nullptr, "CREATE", true, true, JoinCommand},
    {nullptr, "RM", true, true, RmCommand},
    {nullptr, "MESSAGE", true, true, MessageCommand},
    {nullptr, "SETMANAGER", true, true, SetManagerCommand},
    {nullptr, "REMOVEMANAGER", true, true, RemoveManagerCommand},
    {nullptr, "LOCKROOM", true, false, LockRoomCommand},
    {nullptr, "FIND", true, false, FindCommand},
    {nullptr, "UNLOCKROOM", true, false, UnlockRoomCommand},
    {nullptr, "AUTHORIZE", true, true, AuthorizeCommand},
    {nullptr, "REFUSE", true, true, RefuseCommand},
    {"MSG_COMMAND_LIST", "LIST", true, false, ListCommand},
    {"MSG_COMMAND_ME", "ME", false, false, nullptr},
    {"MSG_COMMAND_MSG", "MSG", true, false, nullptr},
    {"MSG_COMMAND_COLOR", "COLOR", true, false, nullptr},
    {"MSG_COMMAND_USERS", "USERS", false, false, UsersCommand},
    {"MSG_COMMAND_LOGON", "LOGON", true, false, nullptr},
    {"MSG_COMMAND_LOGOFF", "LOGOFF", false, false, nullptr},
    {"MSG_COMMAND_EVIDENCE", "EVIDENCE", false, true, EvidenceCommand},
    {nullptr, "KICK", false, true, KickCommand},
    {nullptr, "BAN", false, true, BanCommand},
    {nullptr, "IP", true, false, nullptr},
    {nullptr, "STATS", false, false, nullptr},
    {nullptr, "RENAME", false, true, RenameCommand},
    {nullptr, "MEMO", true, true, MemoCommand},
    {nullptr, "SETSTATE", false, false, SetStateCommand},
    {nullptr, "UNIG", false, true, UnigCommand},
    {nullptr, "ESTOP", false, true, EstopCommand},
    {nullptr, "UNESTOP", false, true, UnestopCommand},
    {nullptr, "IGLIST", false, false, IglistCommand},
    {nullptr, "WHOIS", false, false, WhoisCommand},
};
}  // namespace

// Views the static array without copying, so the row pointers the parser keeps outlive each
// rebuild of its keyword table.
std::span<const CCommand> CommandTable() { return {kCommands, std::size(kCommands)}; }

const char* TypedWord(const CCommand& command) {
  // A row with a key never falls back to its own word.
  return command.settingKey != nullptr ? GetSetting("text", command.settingKey) : command.word;
}
