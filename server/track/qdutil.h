// Small owning holders of the server's class library: a pointer freed with delete, an array
// freed with delete[], and a file handle closed when the holder goes out of scope.
#pragma once

#include <cstddef>

#include "platform/win32/files.h"
#include "platform/win32/types.h"

namespace QD {

// Ownership moves on assignment, as it did before move semantics: the target frees what it
// owns, takes the source's pointer and ownership, and the source keeps its pointer but no
// longer owns it.
template <typename T>
class auto_ptr {
 public:
  explicit auto_ptr(T* pointer = nullptr) : owner_(pointer != nullptr), pointer_(pointer) {}
  auto_ptr(auto_ptr& other) : owner_(other.owner_), pointer_(other.pointer_) {
    other.owner_ = false;
  }
  auto_ptr(auto_ptr&& other) noexcept : owner_(other.owner_), pointer_(other.pointer_) {
    other.owner_ = false;
  }
  ~auto_ptr() {
    if (owner_) delete pointer_;
  }

  auto_ptr& operator=(auto_ptr& other) { return Take(other); }
  auto_ptr& operator=(auto_ptr&& other) noexcept { return Take(other); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }
  bool owns() const { return owner_; }
  // Gives up ownership; the pointer stays readable.
  T* release() {
    owner_ = false;
    return pointer_;
  }

 private:
  auto_ptr& Take(auto_ptr& other) {
    // Taking from oneself would free the object and then keep it.
    if (&other == this) return *this;
    if (owner_ && pointer_ != other.pointer_) delete pointer_;
    owner_ = other.owner_ || (owner_ && pointer_ == other.pointer_);
    pointer_ = other.pointer_;
    other.owner_ = false;
    return *this;
  }

  bool owner_;
  T* pointer_;
};

template <typename T>
class auto_array {
 public:
  explicit auto_array(T* pointer = nullptr) : owner_(pointer != nullptr), pointer_(pointer) {}
  auto_array(auto_array& other) : owner_(other.owner_), pointer_(other.pointer_) {
    other.owner_ = false;
  }
  auto_array(auto_array&& other) noexcept : owner_(other.owner_), pointer_(other.pointer_) {
    other.owner_ = false;
  }
  ~auto_array() {
    if (owner_) {
      owner_ = false;
      delete[] pointer_;
    }
  }

  auto_array& operator=(auto_array& other) { return Take(other); }
  auto_array& operator=(auto_array&& other) noexcept { return Take(other); }

  T* get() const { return pointer_; }
  T& operator[](std::size_t i) const { return pointer_[i]; }
  bool owns() const { return owner_; }
  T* release() {
    owner_ = false;
    return pointer_;
  }

 private:
  auto_array& Take(auto_array& other) {
    if (&other == this) return *this;
    if (owner_ && pointer_ != other.pointer_) delete[] pointer_;
    owner_ = other.owner_ || (owner_ && pointer_ == other.pointer_);
    pointer_ = other.pointer_;
    other.owner_ = false;
    return *this;
  }

  bool owner_;
  T* pointer_;
};

// Closes a file handle when it goes; 0 and INVALID_HANDLE_VALUE are no file.
class FileCloser {
 public:
  explicit FileCloser(HANDLE handle) : handle_(handle) {}
  ~FileCloser() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace QD
