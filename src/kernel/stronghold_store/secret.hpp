#pragma once
// Key material that overwrites itself with zeros when it is dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvane::vault {

// Overwrites `size` bytes at `p` with zeros in a way the compiler keeps.
void secure_wipe(void* p, std::size_t size) noexcept;
inline void secure_wipe(std::string& s) noexcept { secure_wipe(s.data(), s.size()); }

// Zeroes every block before it goes back to the heap, so growing, replacing
// or dropping a container leaves no copy behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A 32-byte key (the vault key, a data-encryption key). Every copy wipes
// itself when it is destroyed.
class KeyBytes {
 public:
  static constexpr std::size_t kSize = 32;

  KeyBytes() = default;  // all zeros
  explicit KeyBytes(std::span<const std::uint8_t, kSize> bytes);
  // None unless `bytes` is exactly 32 bytes long.
  static std::optional<KeyBytes> from(std::span<const std::uint8_t> bytes);

  KeyBytes(const KeyBytes&) = default;
  KeyBytes& operator=(const KeyBytes&) = default;
  ~KeyBytes() { wipe(); }

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  void wipe() noexcept { secure_wipe(bytes_.data(), bytes_.size()); }

  // Compares without stopping at the first difference.
  bool operator==(const KeyBytes& other) const noexcept;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace sorvane::vault
