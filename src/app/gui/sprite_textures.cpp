/*
 * Uploads pixel data as GL textures and caches one per picture, keyed by the picture's address.
 * The cache holds its pictures weakly, so a lookup checks that the entry still belongs to the
 * picture asked for, and a sweep drops entries whose picture is gone. Calls that make or delete
 * textures, the destructor included, need the GL context current.
 */
#include "app/gui/sprite_textures.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cstdint>

#include "platform/image.h"

namespace hilo {

unsigned MakeTexture(int internalFormat, int width, int height, unsigned format, const void* pixels) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // GL's default expects rows to start on 4-byte boundaries: a one-channel picture 5 wide would be
  // read as 8 bytes a row and come out slanted.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  return tex;
}

SpriteTextures::~SpriteTextures() {
  for (auto& [key, e] : textures_) glDeleteTextures(1, &e.texture);
}

ImTextureID SpriteTextures::For(const std::shared_ptr<const ImageData>& image) {
  if (!image || image->Empty()) return nullptr;
  auto it = textures_.find(image.get());
  // The same address may come back for a new picture once the old one is gone.
  if (it != textures_.end() && it->second.image.lock() == image)
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(it->second.texture));
  // The stale texture is deleted first, because overwriting the entry would lose its name.
  if (it != textures_.end()) {
    glDeleteTextures(1, &it->second.texture);
    textures_.erase(it);
  }
  const GLuint tex = MakeTexture(GL_RGBA, image->width, image->height, GL_RGBA, image->rgba.data());
  textures_[image.get()] = Entry{image, tex};
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
}

void SpriteTextures::Collect() {
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second.image.expired()) {
      glDeleteTextures(1, &it->second.texture);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace hilo
