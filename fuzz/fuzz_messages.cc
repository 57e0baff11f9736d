// Struct reads of every message type from hostile bytes. The first byte picks
// the type; the rest is one struct field at tag 0 (or, for the last choice,
// any field the generic skipper walks).
#include <cstddef>
#include <cstdint>

#include "codec.h"
#include "messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  CodecStream stream;
  stream.SetBuffer(data + 1, static_cast<uint32_t>(size - 1));
  switch (data[0] % 7) {
    case 0: {
      event::EventRecord m;
      stream.ReadStruct(&m, 0, true);
      break;
    }
    case 1: {
      event::EventRecordPackage m;
      if (stream.ReadStruct(&m, 0, true) == kCodecOk) {
        // Each element is a record of its own.
        for (int32_t i = 0; i < m.field0.count(); ++i) {
          CodecStream element;
          element.SetBuffer(m.field0.Element(i), m.field0.ElementSize(i));
          event::EventRecord record;
          element.ReadStruct(&record, 0, true);
        }
      }
      break;
    }
    case 2: {
      common::RequestPackage m;
      stream.ReadStruct(&m, 0, true);
      break;
    }
    case 3: {
      common::ResponsePackage m;
      stream.ReadStruct(&m, 0, true);
      break;
    }
    case 4: {
      common::SocketRequestPackage m;
      stream.ReadStruct(&m, 0, true);
      break;
    }
    case 5: {
      common::SocketResponsePackage m;
      m.Read(stream);  // the reply road reads it without a struct wrapper
      break;
    }
    default:
      while (stream.SkipField() == kCodecOk) {
      }
      break;
  }
  return 0;
}
