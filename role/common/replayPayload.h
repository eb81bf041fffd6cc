/*
 * ReplayPayload: the one way the replay handlers and the device model read
 * a command's payload.
 *
 * A cursor over the payload bytes: where it stands, how many bytes are left
 * and a failed flag. A take that asks for more bytes than are left fails the
 * cursor and yields zeroed values; a failed cursor stays failed, so every
 * later take fails as well. A handler takes the parts of its command in
 * order and checks Failed() once, where it refuses the command.
 *
 * Values are copied out (payloads are packed records without alignment
 * guarantees); TakeArray gives a view of n records in place, read the same
 * way, one record at a time.
 */
#pragma once

#include "base/util.h"
#include "base/vm_basic_types.h"

#include <cstring>
#include <type_traits>
#include <vector>

/* n records of type T in the payload, read by copy. */
template <typename T>
class ReplayPayloadArray {
   static_assert(std::is_trivially_copyable_v<T>);

public:
   ReplayPayloadArray() = default;
   ReplayPayloadArray(const uint8 *bytes, uint32 count) : bytes_(bytes), count_(count) {}

   uint32 Count() const { return count_; }
   Bool Empty() const { return count_ == 0; }
   /* Where the records start in the payload (NULL after a failed take). */
   const void *Bytes() const { return bytes_; }
   uint32 ByteCount() const { return count_ * (uint32)sizeof(T); }

   /* Record i; i must be below Count(). */
   T operator[](uint32 i) const
   {
      VERIFY(i < count_);
      T value;
      memcpy(&value, bytes_ + (size_t)i * sizeof(T), sizeof value);
      return value;
   }

   /* The records, copied out (aligned for T). */
   std::vector<T> ToVector() const
   {
      std::vector<T> out(count_);
      CopyTo(out.data());
      return out;
   }

   /* Copies the records to out, which has room for Count() of them. */
   void CopyTo(T *out) const
   {
      if (count_ != 0) {
         memcpy(out, bytes_, (size_t)count_ * sizeof(T));
      }
   }

private:
   const uint8 *bytes_ = nullptr;
   uint32 count_ = 0;
};

class ReplayPayload {
public:
   ReplayPayload(const void *payload, uint32 bytes)
      : cur_(static_cast<const uint8 *>(payload)), left_(payload == nullptr ? 0 : bytes)
   {
   }

   /* The bytes left after the cursor (0 once failed). */
   uint32 Left() const { return left_; }
   Bool Failed() const { return failed_; }
   /* Nothing left and nothing failed: the payload was read exactly. */
   Bool AtEnd() const { return !failed_ && left_ == 0; }

   /* The next sizeof(T) bytes as a T; a zeroed T when fewer are left. */
   template <typename T>
   T Take()
   {
      static_assert(std::is_trivially_copyable_v<T>);
      T value;
      const uint8 *from = TakeBytes(sizeof(T));
      if (from == nullptr) {
         memset(&value, 0, sizeof value);
      } else {
         memcpy(&value, from, sizeof value);
      }
      return value;
   }

   /* The next n records of type T in place; none when fewer are left. */
   template <typename T>
   ReplayPayloadArray<T> TakeArray(uint32 n)
   {
      uint64 bytes = (uint64)n * sizeof(T);
      if (bytes > left_) {
         Fail();
         return ReplayPayloadArray<T>();
      }
      return ReplayPayloadArray<T>(TakeBytes((uint32)bytes), n);
   }

   /* All whole records of type T that are left; a partial one stays behind. */
   template <typename T>
   ReplayPayloadArray<T> TakeRest()
   {
      return TakeArray<T>(left_ / (uint32)sizeof(T));
   }

   /* The next n bytes in place; NULL when fewer are left. */
   const uint8 *TakeBytes(uint32 n)
   {
      if (failed_ || n > left_) {
         Fail();
         return nullptr;
      }
      const uint8 *from = cur_;
      cur_ += n;
      left_ -= n;
      return from;
   }

   /* Passes over n bytes. */
   void Skip(uint32 n) { (void)TakeBytes(n); }

private:
   void Fail()
   {
      failed_ = TRUE;
      left_ = 0;
   }

   const uint8 *cur_;
   uint32 left_;
   Bool failed_ = FALSE;
};

/*
 * A control command's payload: the loop reads exactly its command's fixed
 * length, so a different length is an internal error.
 */
template <typename T>
T
ReplayFifo_ReadCmd(const void *payload, uint32 bytes)
{
   VERIFY(bytes == sizeof(T));
   return ReplayPayload(payload, bytes).Take<T>();
}

/* A command's fixed part: FALSE when the payload is shorter. */
template <typename T>
Bool
ReplayFifo_ReadPayload(const void *payload, uint32 bytes, T *out)
{
   ReplayPayload in(payload, bytes);
   *out = in.Take<T>();
   return !in.Failed();
}
