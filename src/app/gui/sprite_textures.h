#pragma once
// GL textures of the downloaded pictures objects show (Object::Sprite), one per picture, made
// on first use and freed once no object holds the picture any more.
#include <map>
#include <memory>

#include <imgui.h>

namespace hilo {

struct ImageData;

// A new 2D texture of `pixels` (rows packed tightly), filtered linearly and clamped at its edges;
// it is left bound.
unsigned MakeTexture(int internalFormat, int width, int height, unsigned format, const void* pixels);

class SpriteTextures {
 public:
  SpriteTextures() = default;
  SpriteTextures(const SpriteTextures&) = delete;
  SpriteTextures& operator=(const SpriteTextures&) = delete;
  ~SpriteTextures();

  ImTextureID For(const std::shared_ptr<const ImageData>& image);
  // Frees the textures of pictures nobody holds; call once a frame.
  void Collect();

 private:
  struct Entry {
    std::weak_ptr<const ImageData> image;
    unsigned texture = 0;
  };
  std::map<const ImageData*, Entry> textures_;
};

}  // namespace hilo
