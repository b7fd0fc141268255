// The 3D view of the game screen drawn a tile at a time: the picture of a view several tiles wide
// is the view drawn at once, and the view drawn piece by piece under clips (as the window draws
// again only what changed) is the view drawn whole, the die included.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "app/gui/scene_renderer.h"
#include "app/gui/window.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "support/harness.h"
#include "gui/window_fixture.h"

namespace hilo {
namespace {

using json = nlohmann::json;

// A picture of its own in the window's GL context, drawn into and read back.
class Offscreen {
 public:
  Offscreen(int w, int h) : w_(w), h_(h) {
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
    complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  ~Offscreen() {
    glDeleteFramebuffers(1, &fbo_);
    glDeleteRenderbuffers(1, &rb_);
  }
  bool Complete() const { return complete_; }
  // Bound, and cleared to a colour the view never shows.
  void Begin() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  std::vector<unsigned char> Read() {
    std::vector<unsigned char> px(size_t(w_) * h_ * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return px;
  }

 private:
  int w_, h_;
  GLuint fbo_ = 0, rb_ = 0;
  bool complete_ = false;
};

// Pixels of `a` and `b` (w wide) that differ by more than a level of rounding, and where.
struct Differences {
  int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  std::string Where() const {
    return count ? std::to_string(x0) + "," + std::to_string(y0) + " - " + std::to_string(x1) + "," + std::to_string(y1) : "nowhere";
  }
};
Differences Compare(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w) {
  Differences d;
  for (size_t i = 0; i < a.size(); i += 4)
    if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 3) {
      const int x = int(i / 4 % size_t(w)), y = int(i / 4 / size_t(w));
      ++d.count;
      d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y), d.x1 = std::max(d.x1, x), d.y1 = std::max(d.y1, y);
    }
  return d;
}

TEST(SceneRendererTiles, AViewSeveralTilesWideIsTheViewDrawnAtOnceUnderAnyClip) {
  test::DoubleWindow gw;
  std::string error;
  if (!gw.Open(&error)) GTEST_SKIP() << "no display for a window: " << error;
  GameHost& host = gw.host;
  auto run = [&](const json& cmd) { return gw.Run(cmd); };
  auto frames = [&](int n) { gw.Frames(n); };
  // No ads: a playing ad hides the die.
  ASSERT_TRUE(run({{"cmd", "ads"}, {"fill", false}}).value("ok", false));
  ASSERT_NO_FATAL_FAILURE(gw.ToGameScreen(200));
  frames(2);

  // The view at an odd place and of an odd size in a picture a little larger: two tiles by two,
  // the second ones partly used. The die flies and rests across the tiles' edges.
  const int pw = 460, ph = 470, vx = 13, vy = 7, vw = 431, vh = 441;
  const Color background{0.2f, 0.3f, 0.6f, 1};
  Offscreen atOnce(pw, ph), tiled(pw, ph), pieces(pw, ph);
  ASSERT_TRUE(atOnce.Complete() && tiled.Complete() && pieces.Complete());
  SceneRenderer one, tiles;
  ASSERT_TRUE(one.Init() && tiles.Init());
  one.SetTileSize(1024);

  run({{"cmd", "call"}, {"handler", "HiButton"}});
  for (int at : {4, 14, 40, 120}) {
    frames(at == 4 ? 4 : at == 14 ? 10 : at == 40 ? 26 : 80);
    Screen& screen = *host.GetRuntime().CurrentScreen();
    const std::string when = "frame " + std::to_string(at) + " of the throw";
    atOnce.Begin();
    one.Draw(screen, vx, vy, vw, vh, background);
    const std::vector<unsigned char> whole = atOnce.Read();
    tiled.Begin();
    tiles.Draw(screen, vx, vy, vw, vh, background);
    const std::vector<unsigned char> byTiles = tiled.Read();
    // An edge a rasteriser's rounding puts a sample across, with the view elsewhere in the
    // buffer, is no fault; a seam or a tile out of place is a row or a block of them.
    const Differences seams = Compare(whole, byTiles, pw);
    EXPECT_LE(seams.count, 16) << when << ": drawn a tile at a time, the view differs in " << seams.Where();
    // Clips of odd sizes at odd places, as the rectangles the window draws again, several across
    // the die: every pixel as the same renderer drew it whole (the still part comes from its
    // cache, the die is drawn anew), or a die redrawn under part of a page shows a seam.
    pieces.Begin();
    for (int y = 0; y < ph; y += 37)
      for (int x = 0; x < pw; x += 41) {
        const int clip[4] = {x, y, 41, 37};
        tiles.Draw(screen, vx, vy, vw, vh, background, clip);
      }
    const Differences cut = Compare(byTiles, pieces.Read(), pw);
    EXPECT_EQ(cut.count, 0) << when << ": drawn clip by clip, the view differs in " << cut.Where();
  }
  frames(1);
}

}  // namespace
}  // namespace hilo
