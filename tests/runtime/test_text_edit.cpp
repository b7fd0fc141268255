// Editing an input field's text: each row a starting text with the cursor (and the selection)
// written into it, the keys pressed in their order, and what the field then holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text_edit.h"

namespace hilo {
namespace {

using Key = EditEvent::Key;

EditEvent K(Key key, bool shift = false, bool word = false) { return {key, shift, word, ""}; }
EditEvent T(const char* text) { return {Key::None, false, false, text}; }

// "|" marks the cursor and "[" the other end of the selection (the anchor).
TextEdit FromMarked(const std::string& marked) {
  std::string plain;
  size_t cursor = 0, anchor = std::string::npos;
  for (char c : marked) {
    if (c == '|') cursor = plain.size();
    else if (c == '[') anchor = plain.size();
    else plain += c;
  }
  TextEdit e(plain);
  size_t chars = 0, anchorChars = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const bool start = (static_cast<unsigned char>(plain[i]) & 0xC0) != 0x80;
    if (i < cursor) chars += start;
    if (anchor != std::string::npos && i < anchor) anchorChars += start;
  }
  if (anchor != std::string::npos) e.PlaceAtChar(anchorChars, false);
  e.PlaceAtChar(chars, anchor != std::string::npos);
  return e;
}

std::string Marked(const TextEdit& e) {
  std::string out;
  const std::string& t = e.Text();
  for (size_t i = 0; i <= t.size(); ++i) {
    if (e.HasSelection() && i == e.Anchor()) out += '[';
    if (i == e.Cursor()) out += '|';
    if (i < t.size()) out += t[i];
  }
  return out;
}

struct EditCase {
  const char* name;
  const char* start;
  std::vector<EditEvent> keys;
  const char* result;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class TextEditTable : public ::testing::TestWithParam<EditCase> {};

TEST_P(TextEditTable, KeysInOrderGiveTheText) {
  const EditCase& c = GetParam();
  TextEdit e = FromMarked(c.start);
  for (const EditEvent& k : c.keys) e.Apply(k);
  EXPECT_EQ(Marked(e), c.result);
}

const std::vector<EditEvent> Backspaces(int n) { return std::vector<EditEvent>(size_t(n), K(Key::Backspace)); }

INSTANTIATE_TEST_SUITE_P(
    Keys, TextEditTable,
    ::testing::Values(
        EditCase{"TypingGoesAtTheCursor", "Al|ice", {T("x")}, "Alx|ice"},
        // The field a player came back to: select all and type replaces it, no "AlAlice".
        EditCase{"SelectAllThenTypeReplaces", "Alice|", {K(Key::SelectAll), T("Alice Newbie")}, "Alice Newbie|"},
        EditCase{"HomeThenType", "lice|", {K(Key::Home), T("A")}, "A|lice"},
        EditCase{"EndAfterHome", "|abc", {K(Key::End), T("d")}, "abcd|"},
        EditCase{"LeftAndRightStopAtTheEnds", "a|b", {K(Key::Left), K(Key::Left), K(Key::Left), K(Key::Right)}, "a|b"},
        EditCase{"BackspaceAtTheStartDoesNothing", "|abc", {K(Key::Backspace)}, "|abc"},
        EditCase{"DeleteTakesTheNextCharacter", "a|bc", {K(Key::Delete)}, "a|c"},
        EditCase{"DeleteAtTheEndDoesNothing", "abc|", {K(Key::Delete)}, "abc|"},
        // Seventy quick taps on a 40-character field: every one counts, and no more than there is.
        EditCase{"EveryBackspaceTapCounts", "0123456789012345678901234567890123456789|", Backspaces(26), "01234567890123|"},
        EditCase{"MoreBackspacesThanCharacters", "abc|", Backspaces(70), "|"},
        EditCase{"ShiftLeftSelects", "abc|", {K(Key::Left, true), K(Key::Left, true)}, "a|bc["},
        EditCase{"TypingReplacesTheSelection", "a[bc|d", {T("X")}, "aX|d"},
        EditCase{"BackspaceRemovesTheSelectionOnly", "a[bc|d", {K(Key::Backspace)}, "a|d"},
        EditCase{"LeftCollapsesASelectionToItsStart", "a[bc|d", {K(Key::Left)}, "a|bcd"},
        EditCase{"RightCollapsesASelectionToItsEnd", "a|bc[d", {K(Key::Right)}, "abc|d"},
        EditCase{"ShiftHomeSelectsToTheStart", "ab|cd", {K(Key::Home, true), K(Key::Delete)}, "|cd"},
        EditCase{"ShiftEndSelectsToTheEnd", "ab|cd", {K(Key::End, true), T("!")}, "ab!|"},
        EditCase{"CtrlBackspaceTakesAWord", "alice newbie|", {K(Key::Backspace, false, true)}, "alice |"},
        EditCase{"CtrlLeftJumpsAWord", "alice newbie|", {K(Key::Left, false, true), T("x")}, "alice x|newbie"},
        EditCase{"CtrlRightJumpsAWord", "|alice newbie", {K(Key::Right, false, true), T("x")}, "alicex| newbie"},
        // A character of several bytes is one step of the cursor and one Backspace.
        EditCase{"MultiByteCharactersAreOneStep", "na\xC3\xAFve|", {K(Key::Left), K(Key::Left), K(Key::Backspace)}, "na|ve"},
        EditCase{"LineBreaksAndControlsAreDropped", "|", {T("a\nb\tc\x7f" "d")}, "abcd|"},
        EditCase{"SelectAllOnEmptyThenType", "|", {K(Key::SelectAll), T("x")}, "x|"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextEdit, AClickPlacesTheCursorAndADragSelects) {
  TextEdit e("alice@example.com");
  e.PlaceAtChar(5, false);
  EXPECT_EQ(e.Cursor(), 5u);
  EXPECT_FALSE(e.HasSelection());
  e.PlaceAtChar(17, true);
  EXPECT_EQ(e.SelectedText(), "@example.com");
  EXPECT_EQ(e.TakeSelection(), "@example.com");
  EXPECT_EQ(e.Text(), "alice");
  e.PlaceAtChar(99, false);  // past the end: at the end
  EXPECT_EQ(e.CursorChars(), 5u);
  // New text from the game: the cursor goes to its end, whatever it was before.
  e.Set("");
  EXPECT_EQ(e.Cursor(), 0u);
  e.Set("ab");
  EXPECT_EQ(e.Cursor(), 2u);
  EXPECT_FALSE(e.HasSelection());
}

}  // namespace
}  // namespace hilo
