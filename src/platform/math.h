#pragma once
// Small value types shared by the runtime, the physics adapter and the renderer.
#include <cmath>

namespace hilo {

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  friend Quat operator*(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
  }
  Vec3 Rotate(Vec3 v) const {
    // v' = q v q*
    Vec3 u{x, y, z};
    float s = w;
    auto dot = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto cross = [](Vec3 a, Vec3 b) { return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
    return u * (2.0f * dot(u, v)) + v * (s * s - dot(u, u)) + cross(u, v) * (2.0f * s);
  }
};

// Euler angles in degrees, applied as the mobile engine does: about z, then x, then y
// (q = qy * qx * qz).
inline Quat QuatFromEulerDegrees(Vec3 e) {
  constexpr float rad = 3.14159265358979323846f / 180.0f;
  auto axis = [](float angle, Vec3 a) {
    float h = angle * 0.5f;
    float s = std::sin(h);
    return Quat{a.x * s, a.y * s, a.z * s, std::cos(h)};
  };
  Quat qx = axis(e.x * rad, {1, 0, 0});
  Quat qy = axis(e.y * rad, {0, 1, 0});
  Quat qz = axis(e.z * rad, {0, 0, 1});
  return qy * qx * qz;
}

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// A rectangle on the portrait reference canvas, relative to the parent's top-left corner.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

}  // namespace hilo
