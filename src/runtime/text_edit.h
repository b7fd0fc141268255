#pragma once
// The editing of an input field's text: a cursor, a selection and the usual keys, on UTF-8 text.
// Positions are byte offsets that always lie on a character boundary. The window feeds it every
// key and typed text in the order they came, so a key pressed and released within one frame
// still counts.
#include <cstddef>
#include <string>
#include <utility>

namespace hilo {

// One thing the keyboard did to a field.
struct EditEvent {
  enum class Key { None, Left, Right, Home, End, Backspace, Delete, SelectAll };
  Key key = Key::None;
  bool shift = false;  // moves extend the selection
  bool word = false;   // moves and deletions go by word (Ctrl)
  std::string text;    // typed (or pasted) text when key is None
};

class TextEdit {
 public:
  TextEdit() = default;
  explicit TextEdit(std::string text) { Set(std::move(text)); }

  // New text, with the cursor at its end and nothing selected.
  void Set(std::string text);
  const std::string& Text() const { return text_; }
  size_t Cursor() const { return cursor_; }
  size_t Anchor() const { return anchor_; }
  bool HasSelection() const { return cursor_ != anchor_; }
  // The selection as [begin, end) byte offsets (empty when nothing is selected).
  std::pair<size_t, size_t> Selection() const;
  std::string SelectedText() const;
  // The cursor's place counted in characters (for drawing and tests).
  size_t CursorChars() const;

  void Apply(const EditEvent& e);
  // Typed text replaces the selection; line breaks and other control characters are dropped.
  void Insert(const std::string& utf8);
  void Backspace(bool word = false);
  void Delete(bool word = false);
  void Left(bool extend, bool word = false);
  void Right(bool extend, bool word = false);
  void Home(bool extend);
  void End(bool extend);
  void SelectAll();
  // The cursor to character `index` (a click), extending the selection when `extend` (a drag or
  // a shift-click).
  void PlaceAtChar(size_t index, bool extend);
  // Removes the selection and returns it (cut).
  std::string TakeSelection();

 private:
  size_t Prev(size_t at) const;
  size_t Next(size_t at) const;
  size_t WordPrev(size_t at) const;
  size_t WordNext(size_t at) const;
  void EraseSelection();
  void Move(size_t to, bool extend);

  std::string text_;
  size_t cursor_ = 0;
  size_t anchor_ = 0;
};

}  // namespace hilo
