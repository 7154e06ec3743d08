// The WebSocket frame reader: arbitrary bytes as what the peer sends once the
// opening handshake is done. The reader hands out whole messages and control
// frames until the bytes run out, never more payload than arrived; and the
// client's own frames, cut from the input, read back as they were sent.
#include <array>

#include "fuzz_support.hpp"
#include "net/websocket.hpp"

using namespace kiv;

namespace {

// Messages until the reader fails, which it must once the bytes are used up.
std::vector<WsMessage> read_all(std::string bytes, std::string& error) {
  auto c = ws_connection_over(std::move(bytes));
  std::vector<WsMessage> out;
  for (;;) {
    try {
      out.push_back(_ws_recv(*c));
    } catch (const WsError& e) {
      error = e.what();
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);

  std::string error;
  std::size_t payload = 0;
  for (const WsMessage& m : read_all(std::string(in), error)) {
    FUZZ_CHECK(m.opcode >= 0 && m.opcode <= 15, "a message with an opcode outside 0-15", in, 0);
    payload += m.payload.size();
    FUZZ_CHECK(payload <= in.size(), "more payload handed out than bytes received", in, 0);
  }
  FUZZ_CHECK(!error.empty(), "the reader ends without an error", in, 0);

  // The input's pieces as masked frames, each with an opcode and a key taken
  // from its first bytes: the same messages come back, then the end.
  static constexpr int OPCODES[] = {WS_TEXT, WS_BINARY, WS_CLOSE, WS_PING, WS_PONG};
  std::string wire;
  std::vector<WsMessage> sent;
  for (std::string_view piece : fuzz::pieces(in, 4)) {
    const int opcode = piece.empty() ? WS_TEXT : OPCODES[static_cast<unsigned char>(piece[0]) % 5];
    std::array<unsigned char, 4> key{};
    for (std::size_t k = 0; k < 4 && k + 1 < piece.size(); ++k) key[k] = static_cast<unsigned char>(piece[k + 1]);
    wire += ws_client_frame(opcode, piece, key);
    sent.push_back({opcode, std::string(piece)});
  }
  error.clear();
  const std::vector<WsMessage> back = read_all(wire, error);
  FUZZ_CHECK(back.size() == sent.size(), "a different number of frames read back", wire, 0);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    FUZZ_CHECK(back[k].opcode == sent[k].opcode, "a frame reads back with another opcode", wire, 0);
    FUZZ_CHECK(back[k].payload == sent[k].payload, "a frame reads back with another payload", back[k].payload, 0);
  }
  FUZZ_CHECK(error == "WebSocket closed", "the end of the bytes is not the peer's end", error, 0);
  return 0;
}
