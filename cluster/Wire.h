// The cluster's wire form: a message is a sequence of fields, each written as a
// netstring ("<length>:<bytes>,"), so any byte (CR LF in a pushed fragment, 0x05 in a
// node record) travels unchanged. The first field names the kind of message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Appends fields to a message.
class CWireWriter {
 public:
  CWireWriter& Add(std::string_view field);
  CWireWriter& Add(long long number);
  const std::string& Text() const { return text_; }
  size_t Size() const { return text_.size(); }

 private:
  std::string text_;
};

// The fields of data, or false (and no fields) when data is not a whole sequence of
// netstrings: a length of more than 9 digits or one that runs past the end, a missing
// ':' or ',', or more than most fields. Input from the network: nothing is read past
// data's end.
bool ParseWire(std::string_view data, std::vector<std::string_view>& fields,
               size_t most = static_cast<size_t>(-1));

// The decimal number in field, or fallback when it is not one (at most 18 digits, an
// optional leading '-').
long long WireNumber(std::string_view field, long long fallback = 0);
