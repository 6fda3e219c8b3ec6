// Strict parsing of a command's arguments: every flag must be one the command knows, every value must
// have the shape its flag wants, and a flag given twice is refused unless it repeats by nature.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"

namespace vexlo::tool {
namespace {

// Turns a command's argument words into checked flag values and positionals, then serves them to
// the command. ParseArgs walks the words once, uses LooksLikeFlag and Find to sort them, and lets
// CheckValue try each value with ParseNumber, ParseSize or ParseRate. Values are stored as text,
// so the Args accessors parse them again when asked. This works because both passes share the same
// parsers: a value that got through the check also reads back. Parsers write their results only on
// success, which lets accessors and callers load a default first.
bool LooksLikeFlag(const std::string& a) {
  // "-5" and "-0.5" are numbers (a time, a gain), not flags.
  if (a.size() < 2 || a[0] != '-') return false;
  return !(a[1] >= '0' && a[1] <= '9') && a[1] != '.';
}

// The match is exact, so shortened flag names are not found. The result points into `flags` and
// lives only as long as that vector does.
const FlagSpec* Find(const std::vector<FlagSpec>& flags, const std::string& name) {
  for (const FlagSpec& f : flags)
    if (name == f.name) return &f;
  return nullptr;
}

bool CheckValue(const FlagSpec& flag, const std::string& value, std::string* error) {
  double number = 0;
  int w = 0, h = 0;
  switch (flag.kind) {
    case ValueKind::kSwitch:
    case ValueKind::kText: return true;
    case ValueKind::kNumber:
      if (ParseNumber(value, &number)) return true;
      *error = std::string(flag.name) + " " + value + ": not a number";
      return false;
    case ValueKind::kSize:
      if (ParseSize(value, &w, &h)) return true;
      *error = std::string(flag.name) + " " + value + ": not a size WIDTHxHEIGHT (such as 640x480)";
      return false;
    case ValueKind::kRate:
      if (ParseRate(value, &number)) return true;
      *error = std::string(flag.name) + " " + value + ": not a positive rate (such as 25 or 30000/1001)";
      return false;
    // The name must not be empty, but the value may be: "a=" and "a=b=c" pass, "=b" does not.
    case ValueKind::kOption: {
      const size_t eq = value.find('=');
      if (eq != std::string::npos && eq > 0) return true;
      *error = std::string(flag.name) + " " + value + ": wants name=value";
      return false;
    }
  }
  return false;
}

}  // namespace

bool ParseNumber(const std::string& text, double* value) {
  // strtod skips leading white space, so " 5" would pass the end check below if it were not
  // refused here.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  // strtod sets errno on a range error but does not clear it, so an old ERANGE would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  // strtod also reads hexadecimal and "infinity"; only plain decimals are numbers here.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  *value = v;
  return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  // Both sides need at least one character: "x480" and "640x" stop here. A second 'x' fails the
  // digit check below.
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != x && !(text[i] >= '0' && text[i] <= '9')) return false;
  // Digits only, so these cannot overflow past the bound below by more than they can hold.
  if (x > 5 || text.size() - x - 1 > 5) return false;
  const int w = std::atoi(text.substr(0, x).c_str());
  const int h = std::atoi(text.substr(x + 1).c_str());
  constexpr int kLargest = 16384;
  if (w <= 0 || h <= 0 || w > kLargest || h > kLargest) return false;
  *width = w;
  *height = h;
  return true;
}

bool ParseRate(const std::string& text, double* value) {
  const size_t slash = text.find('/');
  double v = 0;
  if (slash == std::string::npos) {
    if (!ParseNumber(text, &v)) return false;
  } else {
    double num = 0, den = 0;
    // A second slash, as in "1/2/3", fails because "2/3" is not a number. Checking `den` here also
    // keeps the division below away from zero.
    if (!ParseNumber(text.substr(0, slash), &num) || !ParseNumber(text.substr(slash + 1), &den) || den <= 0) {
      return false;
    }
    v = num / den;
  }
  // The bound holds for the quotient, not its parts: 30000/1001 gives about 29.97 and passes,
  // while 5000/1 is refused.
  if (!(v > 0) || v > 1000) return false;
  *value = v;
  return true;
}

bool ParseArgs(const std::vector<FlagSpec>& flags, const std::vector<std::string>& argv, Args* out,
               std::string* error) {
  bool flags_ended = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // A lone "-" and negative numbers count as positionals here, as does every word after "--".
    if (flags_ended || !LooksLikeFlag(a)) {
      out->positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      flags_ended = true;
      continue;
    }
    // "--name=value" or "--name value".
    const size_t eq = a.find('=');
    // Without '=' `eq` is npos, and substr then yields the whole word.
    const std::string name = a.substr(0, eq);
    const FlagSpec* flag = Find(flags, name);
    if (flag == nullptr) {
      *error = "unknown flag " + name;
      return false;
    }
    std::string value;
    if (flag->kind == ValueKind::kSwitch) {
      if (eq != std::string::npos) {
        *error = name + " takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < argv.size() && !(argv[i + 1].rfind("--", 0) == 0 && argv[i + 1].size() > 2)) {
      value = argv[++i];
    } else {
      *error = name + " wants a value";
      return false;
    }
    if (!CheckValue(*flag, value, error)) return false;
    // This test must come before Add, or each flag would count as its own repeat.
    if (flag->kind != ValueKind::kOption && out->Has(name)) {
      *error = name + " is given twice";
      return false;
    }
    out->Add(name, value);
  }
  return true;
}

// The fallback is for an absent flag only: "--out=" stores an empty string, and that is what comes
// back.
std::string Args::Text(const std::string& flag, const std::string& fallback) const {
  const auto it = values_.find(flag);
  return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

double Args::Number(const std::string& flag, double fallback) const {
  const auto it = values_.find(flag);
  if (it == values_.end() || it->second.empty()) return fallback;
  double v = fallback;
  // ParseRate goes first because only it understands "30000/1001". It refuses zero, negatives and
  // values above 1000 and leaves `v` alone, so "-5" or "2000" is then read by ParseNumber.
  if (!ParseRate(it->second.back(), &v)) ParseNumber(it->second.back(), &v);
  return v;
}

// An absent flag leaves both outputs untouched, so the caller sets its defaults before the call.
void Args::Size(const std::string& flag, int* width, int* height) const {
  const auto it = values_.find(flag);
  if (it != values_.end() && !it->second.empty()) ParseSize(it->second.back(), width, height);
}

std::vector<std::string> Args::All(const std::string& flag) const {
  const auto it = values_.find(flag);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace vexlo::tool
