// A small JSON writer for the benchmark results: nested objects and arrays
// of numbers and strings, written in order, no pretty-printing beyond one
// member per line at the top level.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Every call appends to out_ at once, and first_ holds one flag per open container, true until its
// first member, to place commas and line breaks. Calls must nest as the JSON does: members of an
// object need a key, elements of an array take none.
class Json {
 public:
  Json& BeginObject(const char* key = nullptr) { return Open(key, '{'); }
  Json& EndObject() { return Close('}'); }
  Json& BeginArray(const char* key = nullptr) { return Open(key, '['); }
  Json& EndArray() { return Close(']'); }

  Json& Number(const char* key, double v) {
    Key(key);
    char text[40];
    // Whole numbers below 1e15 are printed in full, since %.6g would turn 1234567 into
    // 1.23457e+06.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
      std::snprintf(text, sizeof text, "%.0f", v);
    } else if (std::isfinite(v)) {
      std::snprintf(text, sizeof text, "%.6g", v);
    } else {
      // JSON has no form for NaN or infinity.
      std::snprintf(text, sizeof text, "null");
    }
    out_ += text;
    return *this;
  }
  Json& Number(double v) { return Number(nullptr, v); }
  Json& Bool(const char* key, bool v) {
    Key(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  Json& String(const char* key, const std::string& v) {
    Key(key);
    Quote(v);
    return *this;
  }

  const std::string& Text() const { return out_; }

 private:
  void Quote(const std::string& v) {
    out_ += '"';
    for (char c : v) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        // The cast keeps bytes from 0x80 up, negative where char is signed, out of this branch, so
        // UTF-8 text passes unchanged.
        out_ += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out_ += esc;
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }

  Json& Open(const char* key, char bracket) {
    Key(key);
    out_ += bracket;
    first_.push_back(true);
    return *this;
  }
  Json& Close(char bracket) {
    first_.pop_back();
    // With the container popped, a size of 0 or 1 means it was at depth one or two, where members
    // start on their own lines; deeper ones close on the same line.
    if (first_.size() <= 1) out_ += '\n';
    out_ += bracket;
    if (first_.empty()) out_ += '\n';
    return *this;
  }
  void Key(const char* key) {
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
      if (first_.size() <= 2) out_ += "\n ";
    }
    if (key != nullptr) {
      Quote(key);
      out_ += ": ";
    }
  }

  std::string out_;
  std::vector<bool> first_;
};

}  // namespace bench
