/*
 * Edits a UTF-8 string through two byte offsets, the cursor and the anchor; the selection is
 * whatever lies between them. Apply turns a key event into one of the editing methods, which find
 * a new offset with Prev, Next or the word jumps and end in Move or EraseSelection. New text comes
 * in through Insert, which filters it.
 */
#include "runtime/text_edit.h"

#include <algorithm>

namespace hilo {

namespace {
// UTF-8 continuation bytes have the top bits 10: in C3 A9 the second byte gives A9 & C0 = 80.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool Space(unsigned char c) { return c == ' ' || c == '\t'; }
}  // namespace

void TextEdit::Set(std::string text) {
  text_.clear();
  // The offsets are reset first because Insert erases the selection, and old offsets could lie
  // past the end of the emptied text.
  cursor_ = anchor_ = 0;
  Insert(text);
  cursor_ = anchor_ = text_.size();
}

std::pair<size_t, size_t> TextEdit::Selection() const { return {std::min(cursor_, anchor_), std::max(cursor_, anchor_)}; }

std::string TextEdit::SelectedText() const {
  const auto [b, e] = Selection();
  return text_.substr(b, e - b);
}

size_t TextEdit::CursorChars() const {
  size_t n = 0;
  for (size_t i = 0; i < cursor_; ++i) n += !Continuation(static_cast<unsigned char>(text_[i]));
  return n;
}

// Steps back one whole character: in the bytes 61 C3 A9, from 3 over the continuation byte at 2 to
// 1.
size_t TextEdit::Prev(size_t at) const {
  if (at == 0) return 0;
  --at;
  while (at > 0 && Continuation(static_cast<unsigned char>(text_[at]))) --at;
  return at;
}

size_t TextEdit::Next(size_t at) const {
  if (at >= text_.size()) return text_.size();
  ++at;
  while (at < text_.size() && Continuation(static_cast<unsigned char>(text_[at]))) ++at;
  return at;
}

// A word jump passes the spaces next to the cursor, then the word.
size_t TextEdit::WordPrev(size_t at) const {
  while (at > 0 && Space(static_cast<unsigned char>(text_[at - 1]))) at = Prev(at);
  while (at > 0 && !Space(static_cast<unsigned char>(text_[at - 1]))) at = Prev(at);
  // In "ab cd" followed by two spaces, a jump from 7 passes the spaces to 5 and the word to 3.
  return at;
}

size_t TextEdit::WordNext(size_t at) const {
  while (at < text_.size() && Space(static_cast<unsigned char>(text_[at]))) at = Next(at);
  while (at < text_.size() && !Space(static_cast<unsigned char>(text_[at]))) at = Next(at);
  return at;
}

void TextEdit::EraseSelection() {
  const auto [b, e] = Selection();
  text_.erase(b, e - b);
  cursor_ = anchor_ = b;
}

void TextEdit::Move(size_t to, bool extend) {
  cursor_ = to;
  if (!extend) anchor_ = to;
}

void TextEdit::Insert(const std::string& utf8) {
  std::string clean;
  clean.reserve(utf8.size());
  // The loop variable is unsigned so that bytes from 128 up pass the test and multi-byte
  // characters stay whole.
  for (unsigned char c : utf8)
    if (c >= 32 && c != 127) clean += static_cast<char>(c);
  EraseSelection();
  text_.insert(cursor_, clean);
  cursor_ = anchor_ = cursor_ + clean.size();
}

void TextEdit::Backspace(bool word) {
  // With nothing selected, the anchor is moved to select what should go. At offset 0 that selects
  // nothing.
  if (!HasSelection()) anchor_ = word ? WordPrev(cursor_) : Prev(cursor_);
  EraseSelection();
}

void TextEdit::Delete(bool word) {
  if (!HasSelection()) anchor_ = word ? WordNext(cursor_) : Next(cursor_);
  EraseSelection();
}

void TextEdit::Left(bool extend, bool word) {
  // Without shift, a selection collapses to its start.
  if (HasSelection() && !extend && !word) return Move(Selection().first, false);
  Move(word ? WordPrev(cursor_) : Prev(cursor_), extend);
}

void TextEdit::Right(bool extend, bool word) {
  if (HasSelection() && !extend && !word) return Move(Selection().second, false);
  Move(word ? WordNext(cursor_) : Next(cursor_), extend);
}

void TextEdit::Home(bool extend) { Move(0, extend); }
void TextEdit::End(bool extend) { Move(text_.size(), extend); }

void TextEdit::SelectAll() {
  anchor_ = 0;
  cursor_ = text_.size();
}

void TextEdit::PlaceAtChar(size_t index, bool extend) {
  size_t at = 0;
  // An index past the last character ends at the end of the text.
  for (size_t i = 0; i < index && at < text_.size(); ++i) at = Next(at);
  Move(at, extend);
}

std::string TextEdit::TakeSelection() {
  std::string s = SelectedText();
  EraseSelection();
  return s;
}

void TextEdit::Apply(const EditEvent& e) {
  using Key = EditEvent::Key;
  switch (e.key) {
    case Key::None: Insert(e.text); break;
    case Key::Left: Left(e.shift, e.word); break;
    case Key::Right: Right(e.shift, e.word); break;
    case Key::Home: Home(e.shift); break;
    case Key::End: End(e.shift); break;
    case Key::Backspace: Backspace(e.word); break;
    case Key::Delete: Delete(e.word); break;
    case Key::SelectAll: SelectAll(); break;
  }
}

}  // namespace hilo
