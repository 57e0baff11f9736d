/*
 * Implements the log line object, whose destructor hands the collected text to its sink. Also
 * holds the helpers the macros use to name the calling function and file, and the tail of
 * formatted lines, which go to the gated log and the debugger output.
 */
#include "logwriter/logwriter.h"

#include <windows.h>

__logwriter::__logwriter(int level, const char* file, int line, const char* function, Sink sink)
    : file_(file ? file : ""),
      function_(function ? function : ""),
      level_(level),
      line_(line),
      sink_(std::move(sink)) {}

__logwriter::~__logwriter() {
  // A writer built without a sink writes nothing.
  if (!sink_) return;
  const std::string text = stream_.str();
  sink_(tag_.c_str(), file_.c_str(), line_, function_.c_str(), level_, text);
}

namespace logwriter {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string FunctionName(const char* pretty_function) {
  std::string text = pretty_function ? pretty_function : "";
  // A trailing " [with T = ...]" template argument list is dropped before the scan.
  const std::size_t with = text.find(" [with ");
  if (with != std::string::npos) text.erase(with);

  static const char kAnonymous[] = "(anonymous namespace)";
  std::string out;
  std::size_t operator_at = std::string::npos;  // position of "operator" in `out`
  int angle = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // operator is copied whole up to its own parameter list, and for operator() the first pair of
    // parentheses belongs to the name. Its position caps the return-type search below, so blanks
    // inside it, as in "operator new", are not taken for the end of the return type.
    if (text.compare(i, 8, "operator") == 0 && (i == 0 || !IsIdentifierChar(text[i - 1])) &&
        (i + 8 >= text.size() || !IsIdentifierChar(text[i + 8]))) {
      std::size_t end = i + 8;
      if (text.compare(end, 2, "()") == 0) {
        end += 2;
      } else {
        while (end < text.size() && text[end] != '(') ++end;
      }
      operator_at = out.size();
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    if (c == '(' && text.compare(i, sizeof kAnonymous - 1, kAnonymous) == 0) {
      out += kAnonymous;
      i += sizeof kAnonymous - 1;
      continue;
    }
    // Trace: "void A::f(int)::<lambda()>" becomes "void A::f", then the scan jumps to the "::"
    // after ')' and appends "::<lambda()>"; the '(' inside angle brackets is kept. The cut below
    // then yields "A::f::<lambda()>".
    if (c == '(' && angle == 0) {
      // A parameter list: dropped, with the qualifiers after it.
      int depth = 0;
      std::size_t j = i;
      for (; j < text.size(); ++j) {
        if (text[j] == '(') {
          ++depth;
        } else if (text[j] == ')' && --depth == 0) {
          break;
        }
      }
      const std::size_t next_scope = text.find("::", j);
      i = next_scope == std::string::npos ? text.size() : next_scope;
      continue;
    }
    if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    }
    out += c;
    ++i;
  }

  // The return type ends at the last blank outside brackets before the name.
  const std::size_t limit = operator_at == std::string::npos ? out.size() : operator_at;
  int depth = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t k = 0; k < limit; ++k) {
    const char c = out[k];
    if (c == '<' || c == '(') {
      ++depth;
    } else if ((c == '>' || c == ')') && depth > 0) {
      --depth;
    } else if (c == ' ' && depth == 0) {
      cut = k;
    }
  }
  return cut == std::string::npos ? out : out.substr(cut + 1);
}

const char* FileName(const char* path) {
  if (!path) return "";
  const char* backslash = nullptr;
  const char* slash = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\') backslash = p;
    if (*p == '/') slash = p;
  }
  // A backslash wins over a later slash: "a/b\\c/d" yields "c/d".
  if (backslash) return backslash + 1;
  if (slash) return slash + 1;
  return path;
}

namespace internal {

void EmitFormatted(int level, const char* file, int line, const char* function, const std::string& message) {
  if (base::log::GetLogLevel() >= level) {
    __logwriter writer(level, file, line, function, &base::log::PrintLog);
    writer.stream() << message;
  }
  const std::string debug_line = message + "\n";
  OutputDebugStringA(debug_line.c_str());
}

}  // namespace internal
}  // namespace logwriter
