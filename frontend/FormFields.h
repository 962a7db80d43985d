// CFormFields: the decoded name=value fields of one request.
#pragma once

#include <string>
#include <vector>

class CFormFields {
 public:
  // Copies path and parameters (each at most 1023 bytes) and splits the parameters at
  // '&' and ';' into decoded fields ('+' is a blank, %XY a byte, CR bytes dropped; a '%'
  // with fewer than two bytes left in its part stays as it is).
  void Parse(const char* path, const char* parameters);
  const char* GetPath() const { return path_.c_str(); }
  const char* GetParameters() const { return parameters_.c_str(); }
  // Value of the first field named name exactly; "" when none or it has no '='.
  // Never nullptr; valid while this object lives. It ends at a decoded NUL byte.
  const char* GetField(const char* name) const;
  // True when the value of that first field, as sent, holds a byte below 0x20: CR
  // and NUL too, which GetField drops or ends at. False when there is no such field.
  bool FieldHasControlByte(const char* name) const;
  void Clear();

 private:
  struct Field {
    std::string text;  // name=value as decoded, CR bytes dropped
    bool control;      // the decoded value held a byte below 0x20 (CR and NUL too)
  };
  // The first field named name, or nullptr.
  const Field* Find(const char* name) const;

  std::string path_;
  std::string parameters_;
  std::vector<Field> fields_;
};
