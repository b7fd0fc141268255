// The layout model: styles and parameterised templates expand into the same descriptions as the
// objects written out; values have one reader each; a bad layout names its file and object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "runtime/layout.h"
#include "support/temp_dir.h"

namespace hilo {
namespace {

using json = nlohmann::json;

// Writes small JSON layouts to a temporary directory, loads them with LoadLayout and compares the
// resulting object descriptions, or the error message, with what is expected. Styles, templates
// and parameters are resolved during loading, so the tests look only at finished objects and at
// the templates kept for run time. The physics tests at the end skip the files and hand JSON
// straight to ReadPhysicsShape.
class LayoutTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned.
    auto p = dir.path() / name;
    std::ofstream(p) << text;
    return p;
  }
  // GoogleTest builds a new fixture for each test, so files with the same name in different tests
  // do not meet.
  testing::TempDir dir;
};

TEST_F(LayoutTest, StylesAndTemplatesExpandLikeTheWrittenOutObject) {
  Write("Shared.json", R"({"styles":{"Title":{"kind":"text","props":{"fontSize":60,"color":[1,0.8,0.2,1]}}}})");
  // "${label}" is spliced into a longer text, while "$size" stands alone as the whole value and
  // keeps its JSON type. Quiet passes no handler, so it falls back to the null default.
  auto file = Write("S.json", R"({"screen":"S","include":["Shared.json"],
    "styles":{"Button":{"kind":"button","props":{"background":[0.2,0.7,0.4,1],"fontSize":50,"radius":40}},
              "Red":{"props":{"background":[0.9,0.3,0.3,1]}}},
    "templates":{"Labelled":{"params":{"label":"OK","handler":null,"size":48},
                             "kind":"group","children":[
                               {"name":"${label} Text","style":"Title","text":"$label","props":{"fontSize":"$size"}},
                               {"name":"${label} Button","style":"Button","onClick":"$handler","text":"Go ${label}!"}]}},
    "objects":[
      {"name":"Plain","style":["Button","Red"],"props":{"radius":10},"rect":[0,0,100,50]},
      {"name":"Panel","use":"Labelled","with":{"label":"Play","handler":"PlayButton"},"rect":[1,2,3,4]},
      {"name":"Quiet","use":"Labelled","with":{"label":"Rest"}}]})");
  LayoutDesc layout = LoadLayout(file);
  ASSERT_EQ(layout.objects.size(), 3u);

  // Later styles over earlier ones, the object's own keys over both; props merge key by key.
  const ObjectDesc& plain = layout.objects[0];
  EXPECT_EQ(plain.kind, ObjectKind::Button);
  // The background comes from Red, the later style; fontSize 50 comes from Button; the object's
  // own radius 10 replaces Button's 40.
  EXPECT_EQ(plain.props, json::parse(R"({"background":[0.9,0.3,0.3,1],"fontSize":50,"radius":10})"));
  ASSERT_TRUE(plain.rect);
  EXPECT_EQ(plain.rect->w, 100);

  const ObjectDesc& panel = layout.objects[1];
  EXPECT_EQ(panel.name, "Panel");
  ASSERT_TRUE(panel.rect);
  // The rect is given beside "use", not in the template, and lands on the expanded object.
  EXPECT_EQ(panel.rect->h, 4);
  ASSERT_EQ(panel.children.size(), 2u);
  EXPECT_EQ(panel.children[0].name, "Play Text");
  EXPECT_EQ(panel.children[0].text, "Play");
  EXPECT_EQ(panel.children[0].kind, ObjectKind::Text);  // a style of an included file
  // The template's 48 replaces the 60 of Title, whose colour stays. A fontSize of "48" as text
  // would not compare equal.
  EXPECT_EQ(panel.children[0].props, json::parse(R"({"fontSize":48,"color":[1,0.8,0.2,1]})"));  // "$size": a number
  EXPECT_EQ(panel.children[1].onClick, "PlayButton");
  EXPECT_EQ(panel.children[1].text, "Go Play!");

  // A parameter left at a null default drops its key.
  const ObjectDesc& quiet = layout.objects[2];
  EXPECT_FALSE(quiet.children[1].onClick.has_value());
  EXPECT_EQ(quiet.children[1].name, "Rest Button");
  EXPECT_TRUE(layout.templates.empty());  // no name of its own: for "use" only
}

TEST_F(LayoutTest, RunTimeTemplatesAreReadWithTheirDefaults) {
  // This template has a name of its own, so it is kept in layout.templates although no object uses
  // it.
  auto file = Write("T.json", R"({"physics":{},
    "styles":{"Heavy":{"physics":{"shape":"box","halfExtents":[2,2,2],"mass":1}}},
    "templates":{"Dice":{"name":"Dice","tag":"$tag","params":{"tag":"Cube"},"style":"Heavy","physics":{"mass":2},
                         "position":[0,0,25],"components":[{"type":"Spin","settings":{"limit":40}}]}},
    "objects":[{"name":"Table","physics":{"shape":"box","halfExtents":[20,0.5,20],"center":[0,-0.5,0]}}]})");
  LayoutDesc layout = LoadLayout(file);
  ASSERT_EQ(layout.templates.count("Dice"), 1u);
  const ObjectDesc& dice = layout.templates.at("Dice");
  EXPECT_EQ(dice.tag, "Cube");
  // The mass 2 written in the template replaces the style's 1, while the shape and extents stay:
  // physics merges key by key, as props do.
  EXPECT_EQ(dice.physics, json::parse(R"({"shape":"box","halfExtents":[2,2,2],"mass":2})"));
  ASSERT_NE(dice.FindComponent("Spin"), nullptr);
  EXPECT_EQ(dice.FindComponent("Spin")->settings["limit"], 40);
  auto table = ReadPhysicsShape(layout.objects[0].physics);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Half().y, 0.5f);
  // With a half height of 0.5, a centre at -0.5 puts the table's top at y = 0.
  EXPECT_EQ(table->center.y, -0.5f);
  EXPECT_TRUE(layout.physics.is_object());
}

// One faulty layout per row. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct BadFile {
  const char* name;
  const char* layout;
  const char* expected;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile; without it a failure would print the struct's raw bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class LayoutFileErrors : public LayoutTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LayoutFileErrors, NameTheFileTheObjectAndTheProblem) {
  auto file = Write("Bad.json", GetParam().layout);
  try {
    LoadLayout(file);
    // Reached only when loading did not throw. An exception of another type is not caught below
    // and fails the test as well.
    FAIL() << "loaded";
  } catch (const LayoutError& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("Bad.json"), std::string::npos) << msg;
    EXPECT_NE(msg.find(GetParam().expected), std::string::npos) << msg;
  }
}

// A template that uses itself must end in an error, not in endless expansion. The unknown style
// key is reported against object A, which uses the style. The bad template fails although the
// layout has no objects, because named templates are read during loading.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutFileErrors,
    ::testing::Values(
        BadFile{"unknown_style", R"({"objects":[{"name":"A","style":"Nope"}]})", "object 'A': unknown style 'Nope'"},
        BadFile{"unknown_template", R"({"objects":[{"name":"A","use":"Nope"}]})", "object 'A': unknown template 'Nope'"},
        BadFile{"undeclared_parameter", R"({"templates":{"T":{"params":{"a":1}}},"objects":[{"name":"A","use":"T","with":{"b":2}}]})",
                "object 'A': template 'T' has no parameter 'b'"},
        BadFile{"with_without_use", R"({"objects":[{"name":"A","with":{"b":2}}]})", "object 'A': 'with' without 'use'"},
        BadFile{"template_using_itself", R"({"templates":{"T":{"use":"T"}},"objects":[{"name":"A","use":"T"}]})",
                "nest too deep"},
        BadFile{"bad_vector", R"({"objects":[{"name":"A","position":[1,2]}]})", "object 'A': bad value: 'position' must be [x, y, z]"},
        BadFile{"bad_colour", R"({"objects":[{"name":"A","tint":"red"}]})", "object 'A': bad value: 'tint' must be [r, g, b]"},
        BadFile{"bad_rect", R"({"objects":[{"name":"A","rect":[0,0,1]}]})", "object 'A': bad value: 'rect' must be [x, y, w, h]"},
        BadFile{"style_key_unknown", R"({"styles":{"S":{"colour":1}},"objects":[{"name":"A","style":"S"}]})",
                "object 'A': unknown key 'colour'"},
        BadFile{"bad_template", R"({"templates":{"Dice":{"name":"Dice","kind":"cube"}}})", "object 'Dice': unknown kind 'cube'"},
        BadFile{"unknown_layout_key", R"({"object":[]})", "unknown key 'object'"},
        BadFile{"name_not_text", R"({"objects":[{"name":[40,10]}]})", "'name' must be text"},
        BadFile{"child_name_not_text", R"({"objects":[{"name":"A","children":[{"name":5}]}]})",
                "object 'A': 'name' must be text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhysicsShapes, OneReaderForBoxesAndSpheres) {
  struct Case {
    const char* desc;
    const char* problem;  // "" when it reads
  };
  const Case cases[] = {
      {R"({"shape":"box","halfExtents":[1,2,3],"center":[0,1,0]})", ""},
      {R"({"shape":"sphere","radius":0.25})", ""},
      {R"({"mass":1})", ""},  // no collider
      {R"({"shape":"box"})", "physics: a box needs 'halfExtents'"},
      {R"({"shape":"box","halfExtents":[1,2]})", "physics: 'halfExtents' must be [x, y, z]"},
      {R"({"shape":"sphere","radius":0})", "physics: a sphere needs a positive 'radius'"},
      {R"({"shape":"capsule"})", "physics: unknown shape 'capsule'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // An empty problem text marks a row that must read without an error.
    if (*c.problem) {
      try {
        ReadPhysicsShape(json::parse(c.desc));
        // Not fatal, unlike FAIL, so the remaining rows still run.
        ADD_FAILURE() << "read";
      } catch (const LayoutError& e) {
        // Compared in full, with no file or object name, since this reader is given only the JSON.
        EXPECT_EQ(std::string(e.what()), c.problem);
      }
    } else {
      EXPECT_NO_THROW(ReadPhysicsShape(json::parse(c.desc)));
    }
  }
  auto sphere = ReadPhysicsShape(json::parse(R"({"shape":"sphere","radius":0.25,"center":[0,0,0.3]})"));
  ASSERT_TRUE(sphere);
  // A sphere reports its radius as its half extent, so callers can treat both shapes alike.
  EXPECT_EQ(sphere->Half().x, 0.25f);
  EXPECT_EQ(sphere->center.z, 0.3f);
  // A description without a shape gives an empty result, not an error, so callers must test it
  // before use.
  EXPECT_FALSE(ReadPhysicsShape(json::parse(R"({"mass":1})")));
}

}  // namespace
}  // namespace hilo
