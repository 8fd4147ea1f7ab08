#include "host/terminal/line_editor.h"

#include <sodium.h>

namespace host {

void wipe(std::string& secret) {
  // The whole buffer, not just the text: a string moved from, or made
  // shorter, keeps old bytes beyond its size.
  secret.resize(secret.capacity());
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

void LineEditor::forget() { wipe(line_); }

std::string LineEditor::shown_line() const {
  switch (echo_) {
    case Echo::kPlain: return line_;
    case Echo::kNone: return "";
    case Echo::kMasked: {
      std::string stars;
      for (char c : line_) {
        if (!utf8_ || (static_cast<unsigned char>(c) & 0xc0) != 0x80) stars.push_back('*');
      }
      return stars;
    }
  }
  return "";
}

void LineEditor::feed(std::string_view bytes, Output& out) {
  bool after_one_key = false;  // an Enter now belongs to the one-key answer
  // Room for every line up front: a vector that grows would leave copies
  // of short lines (passwords) in the storage it lets go of.
  size_t ends = 0;
  for (char c : bytes) ends += c == '\r' || c == '\n';
  out.lines.reserve(out.lines.size() + ends + 1);  // and a one-key answer
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool completes_cr = after_cr_ && (byte == '\n' || byte == 0);
    after_cr_ = false;
    if (completes_cr) continue;
    if (after_one_key) {
      after_one_key = false;
      if (byte == '\r' || byte == '\n') {
        after_cr_ = byte == '\r';
        continue;
      }
    }
    if (escape_state_ == 1) {
      escape_state_ = 0;
      if (byte == '[' || byte == 'O') {
        escape_state_ = 2;
        continue;
      }
      // A lone ESC key: the byte after it counts on its own.
    }
    if (escape_state_ == 2) {
      if (byte >= 0x40 && byte <= 0x7e) escape_state_ = 0;  // the final byte
      continue;
    }
    if (byte == '\r') {
      after_cr_ = true;
      enter(out);
    } else if (byte == '\n') {
      enter(out);
    } else if (byte == 0x08 || byte == 0x7f) {
      erase_one(out);
    } else if (byte == 0x1b) {
      escape_state_ = 1;
    } else if (byte < 0x20) {
      // Other control keys mean nothing to a line.
    } else if (line_.size() < longest_line_) {
      line_.push_back(c);
      bool continuation = utf8_ && (byte & 0xc0) == 0x80;
      if (echo_ == Echo::kPlain) out.echo.push_back(c);
      if (echo_ == Echo::kMasked && !continuation) out.echo.push_back('*');
      if (one_key_ && one_character()) {
        enter(out);
        after_one_key = true;
      }
    }
  }
}

void LineEditor::enter(Output& out) {
  out.echo += "\r\n";  // also after a hidden password: the cursor goes on
  // The limit may have been lowered while the line was typed: the line
  // never leaves longer than the limit in force (cut at a character).
  if (line_.size() > longest_line_) {
    size_t cut = longest_line_;
    while (utf8_ && cut > 0 && (static_cast<unsigned char>(line_[cut]) & 0xc0) == 0x80) --cut;
    line_.resize(cut);
  }
  out.lines.push_back(line_);
  forget();
  one_key_ = false;
  if (echo_after_line_) {
    echo_ = *echo_after_line_;
    echo_after_line_.reset();
  }
}

bool LineEditor::one_character() const {
  if (line_.empty()) return false;
  unsigned char lead = static_cast<unsigned char>(line_[0]);
  size_t length = 1;
  if (utf8_ && lead >= 0xc0) length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  return line_.size() == length;
}

void LineEditor::erase_one(Output& out) {
  if (line_.empty()) return;
  if (utf8_) {
    while (line_.size() > 1 && (static_cast<unsigned char>(line_.back()) & 0xc0) == 0x80) line_.pop_back();
  }
  line_.back() = '\0';
  line_.pop_back();
  if (echo_ != Echo::kNone) out.echo += "\b \b";
}

}  // namespace host
