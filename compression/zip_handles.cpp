/*
 * Closes an archive when its last shared owner lets go, and hands out handle numbers under one
 * lock.
 */
#include "zip_handles.h"

#include <unzip.h>
#include <zip.h>

namespace compression::zip_handles {

ReadArchive::~ReadArchive() {
  // As a member, the decoder would otherwise outlive this body and be destroyed after unzClose.
  decoder.reset();
  if (unz != nullptr) unzClose(unz);
}

WriteArchive::~WriteArchive() {
  encoder.reset();
  if (zip != nullptr) zipClose(zip, nullptr);
}

Table& Table::instance() {
  static Table* table = new Table;  // never destroyed: handles may outlive static objects
  return *table;
}

std::uint32_t Table::add(std::shared_ptr<Archive> archive) {
  // After 4294967295 the counter wraps to 0, which the loop skips.
  std::lock_guard lock(mu_);
  while (next_ == 0 || archives_.count(next_) != 0) ++next_;
  const std::uint32_t handle = next_++;
  archives_.emplace(handle, std::move(archive));
  return handle;
}

std::size_t Table::size() const {
  std::lock_guard lock(mu_);
  return archives_.size();
}

}  // namespace compression::zip_handles
