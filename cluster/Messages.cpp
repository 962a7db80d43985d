/*
 * Reads wire text into a CMessage and writes such text, both checked against the rows of
 * kMessageKinds. ReadMessage splits the payload, settles the kind and lets Take check the field
 * count; after that Field, Number and Has look fields up by kind and index. CMessageWriter
 * remembers a wrong Add and shows it only in Text.
 */
#include "cluster/Messages.h"

std::string_view CMessage::Field(MessageField field) const {
  if (field.kind != kind_ || first_ + field.index >= fields_.size()) return {};
  return fields_[first_ + field.index];
}

long long CMessage::Number(MessageField field, long long fallback) const {
  return WireNumber(Field(field), fallback);
}

bool CMessage::Has(MessageField field) const {
  return field.kind == kind_ && first_ + field.index < fields_.size();
}

bool CMessage::Take(MessageKind kind, size_t first) {
  const MessageKindRow& row = KindRow(kind);
  const size_t count = fields_.size() - first;
  // A heartbeat, whose two fields are both optional, passes with 0, 1 or 2 of them; a kPublic2
  // needs exactly 5.
  if (count > row.Count() || count + row.optional < row.Count()) {
    fields_.clear();
    return false;
  }
  kind_ = kind;
  first_ = first;
  return true;
}

bool ReadMessage(std::string_view payload, CMessage& message) {
  // Past the most that any kind holds, the rest is not parsed.
  if (!ParseWire(payload, message.fields_, kMostMessageFields + 1) || message.fields_.empty())
    return false;
  const std::string_view tag = message.fields_[0];
  // Untagged rows are skipped, or an empty first field would match kRecordRequest.
  for (const MessageKindRow& row : kMessageKinds)
    if (!row.tag.empty() && row.tag == tag) return message.Take(row.kind, 1);
  message.fields_.clear();
  return false;
}

bool ReadMessage(std::string_view payload, MessageKind kind, CMessage& message) {
  const MessageKindRow& row = KindRow(kind);
  if (!ParseWire(payload, message.fields_, kMostMessageFields + 1)) return false;
  if (row.tag.empty()) return message.Take(kind, 0);
  if (message.fields_.empty() || message.fields_[0] != row.tag) {
    message.fields_.clear();
    return false;
  }
  return message.Take(kind, 1);
}

CMessageWriter::CMessageWriter(MessageKind kind) : kind_(kind) {
  if (!KindRow(kind).tag.empty()) writer_.Add(KindRow(kind).tag);
}

bool CMessageWriter::Next(MessageField field) {
  // bad_ is never cleared, so one wrong field spoils the whole message and later Adds write
  // nothing.
  if (field.kind != kind_ || field.index != count_ || count_ >= KindRow(kind_).Count()) bad_ = true;
  ++count_;
  return !bad_;
}

CMessageWriter& CMessageWriter::Add(MessageField field, std::string_view text) {
  if (Next(field)) writer_.Add(text);
  return *this;
}

CMessageWriter& CMessageWriter::Add(MessageField field, long long number) {
  if (Next(field)) writer_.Add(number);
  return *this;
}

std::string CMessageWriter::Text() const {
  const MessageKindRow& row = KindRow(kind_);
  if (bad_ || count_ + row.optional < row.Count()) return std::string();
  return writer_.Text();
}
