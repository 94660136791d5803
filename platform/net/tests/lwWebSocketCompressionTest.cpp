// permessage-deflate in the WebSocket client: offered only when asked for, against python3-
// websockets (the sandbox echo server) and node ws, a deflate bomb from a scripted server, and
// answers to the offer that the client must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lwNetError.h"
#include "lwCompressed.h"
#include "lwTestKit.h"
#include "lwWebSocket.h"
#include "lwWebSocketPeer.h"

using namespace std::chrono_literals;

namespace {

using Peer = lwtest::WebSocketPeer;

// A scripted server's options: its extra answer fields, the frames after the answer, its ending.
Peer::Options Script(std::string extraHeaders, std::string afterHandshake, Peer::Ending ending) {
  // Whatever is not set here keeps the default of Peer::Options. The header text is handed over as
  // it stands, so callers end each field with its own \r\n.
  Peer::Options options;
  options.extra_headers = std::move(extraHeaders);
  options.after_handshake = std::move(afterHandshake);
  options.ending = ending;
  return options;
}

// One row is one call of SetCompression: windowBits and contextTakeover are passed on unchanged,
// and `what` only labels a failure.
struct Setting {
  const char* what;
  int windowBits;
  bool contextTakeover;
};
// The order matters: ExpectCompressedEchoes takes rows from the front, and the node test passes 2
// to leave out the last one. A new row that needs context takeover belongs before it.
const Setting kSettings[] = {{"defaults", 15, true}, {"a small window", 9, true}, {"no context takeover", 15, false}};

// Echoes through a compressed connection to `address`, with each setting (or the first `count`).
void ExpectCompressedEchoes(const std::string& address, std::size_t count = std::size(kSettings)) {
  // `count` is not checked against the table, so it must not exceed the number of rows in
  // kSettings.
  for (const Setting& setting : std::vector<Setting>(kSettings, kSettings + count)) {
    SCOPED_TRACE(setting.what);
    lwWebSocket socket;
    // This has to come before Connect, because the extension is negotiated in the handshake.
    ASSERT_TRUE(socket.SetCompression(true, setting.windowBits, setting.contextTakeover));
    ASSERT_TRUE(socket.Connect(address)) << socket.ErrorMessage();
    // Without this check the echoes below would also pass on a connection that had fallen back to
    // plain messages.
    EXPECT_TRUE(socket.IsCompressed());
    // The second large message meets whatever state the first left in the compressors, which is
    // where keeping and dropping the context differ.
    for (const std::string& message : {std::string("small"), lwtest::CompressibleText(300000), lwtest::CompressibleText(300000)}) {
      // The result counts the caller's bytes, not the compressed ones on the wire.
      ASSERT_EQ(socket.send(message), static_cast<int64_t>(message.size())) << socket.ErrorMessage();
      EXPECT_EQ(socket.Recv(), message) << socket.ErrorMessage();
    }
    const std::string binary = lwtest::KnownBytes(100000);  // hardly compresses
    ASSERT_EQ(socket.SendBinary(binary), 100000);
    EXPECT_EQ(socket.Recv(), binary);
    EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  }
}

TEST(lwWebSocketCompression, IsOfferedOnlyWhenAskedFor) {
  Peer peer(Script({}, {}, Peer::Ending::CloseAfterFrame));
  ASSERT_GT(peer.Port(), 0);
  lwWebSocket plain;
  ASSERT_TRUE(plain.Connect(peer.Address())) << plain.ErrorMessage();
  EXPECT_FALSE(plain.IsCompressed());
  // 8 and 16 are the direct neighbours of 9 and 15, the narrowest and widest windows in kSettings.
  EXPECT_FALSE(plain.SetCompression(true, 8));
  EXPECT_FALSE(plain.SetCompression(true, 16));
  EXPECT_NE(plain.ErrorCode(), 0);
}

TEST(lwWebSocketCompression, EchoesCompressedWithPythonWebsockets) {
  lwtest::EchoServer server;
  ASSERT_TRUE(server.Started());
  // Needed for the wss run: the client must find the test CA to verify the server's certificate.
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  ExpectCompressedEchoes(server.Ws());
  ExpectCompressedEchoes(server.Wss());
}

TEST(lwWebSocketCompression, EchoesCompressedWithNodeWs) {
  const std::string script = lwtest::SourceDir() + "/bench/ws/ws_echo_server.js";
  if (!std::filesystem::exists(lwtest::SourceDir() + "/bench/ws/node_modules/ws"))
    GTEST_SKIP() << "no node ws in bench/ws/node_modules (./dev test installs it)";
  // Node's server refuses an offer of no context takeover unless it is set up for it.
  for (const bool takeover : {true, false}) {
    SCOPED_TRACE(takeover ? "context takeover" : "no context takeover");
    auto server = lwtest::PeerProcess::Start(
        "node-ws", {"/usr/bin/node", script, "--deflate", takeover ? "--deflate" : "--no-context-takeover"});
    ASSERT_TRUE(server);
    // With takeover on, the count of 2 stops before the "no context takeover" row; with it off,
    // all 3 rows run.
    ExpectCompressedEchoes("ws://127.0.0.1:" + std::to_string(server->Port("port")) + "/", takeover ? 2 : 3);
  }
}

TEST(lwWebSocketCompression, ADeflateBombEndsTheConnectionWith1009WithinTheMessageLimit) {
  // 64 MiB of zeros in about 64 KiB: inflated it would pass the 1 MiB limit 64 times.
  const std::string bomb = lwtest::PerMessageDeflate(std::string(size_t{64} << 20, '\0'));
  // Opcode 2 is binary. 0x80 marks the final frame and 0x40 is RSV1, the bit by which
  // permessage-deflate marks a compressed message.
  Peer peer(Script("Sec-WebSocket-Extensions: permessage-deflate\r\n", Peer::Frame(2, bomb, 0x80 | 0x40),
                   Peer::Ending::CloseAfterFrame));
  ASSERT_GT(peer.Port(), 0);
  lwWebSocket socket;
  ASSERT_TRUE(socket.SetMessageLimit(1 << 20));
  ASSERT_TRUE(socket.SetCompression(true));
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), static_cast<int>(lwNetError::BodyTooLarge)) << socket.ErrorMessage();
  // The peer records frames on its own side, so the close frame may not be there yet when Recv
  // returns.
  ASSERT_TRUE(lwtest::WaitFor([&] { return peer.FrameCount() > 0; }, 5s));
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.back().opcode, 8);
  // A close frame may carry no code at all, so the size is checked before the two bytes are read.
  ASSERT_GE(frames.back().payload.size(), 2u);
  // The code is big-endian: 0x03 and 0xF1 give 768 + 241 = 1009. Without the casts a signed char
  // would turn 0xF1 into -15 and spoil the OR.
  EXPECT_EQ((static_cast<unsigned char>(frames.back().payload[0]) << 8) | static_cast<unsigned char>(frames.back().payload[1]),
            1009);
}

TEST(lwWebSocketCompression, RefusesAnswersTheOfferDoesNotAllow) {
  struct Case {
    const char* what;
    const char* extensions;
    bool compressionAsked;
  };
  // Each row breaks one rule, so a failure points at that rule alone.
  const Case cases[] = {
      {"deflate when not offered", "permessage-deflate", false},
      {"another extension", "x-webkit-deflate-frame", true},
      {"two extensions", "permessage-deflate, permessage-deflate", true},
      {"an unknown parameter", "permessage-deflate; zip=1", true},
      {"a parameter twice", "permessage-deflate; server_no_context_takeover; server_no_context_takeover", true},
      {"a window of 8", "permessage-deflate; server_max_window_bits=8", true},
      {"a window of 16", "permessage-deflate; server_max_window_bits=16", true},
      {"a window without its value", "permessage-deflate; server_max_window_bits", true},
      {"a client window above the offer", "permessage-deflate; client_max_window_bits=12", true},
      {"a value for a flag", "permessage-deflate; client_no_context_takeover=1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer(Script(std::string("Sec-WebSocket-Extensions: ") + c.extensions + "\r\n", {}, Peer::Ending::Drop));
    ASSERT_GT(peer.Port(), 0);
    lwWebSocket socket;
    if (c.compressionAsked) {
      // The row with client_max_window_bits=12 depends on this 10: the answer may not exceed the
      // window offered.
      ASSERT_TRUE(socket.SetCompression(true, 10));
    }
    EXPECT_FALSE(socket.Connect(peer.Address()));
    EXPECT_EQ(socket.ErrorCode(), static_cast<int>(lwNetError::ConnectFailed)) << socket.ErrorMessage();
  }
  // What the offer allows is taken.
  Peer peer(Script("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=\"10\"; "
                   "server_no_context_takeover\r\n",
                   {}, Peer::Ending::CloseAfterFrame));
  // This answer sits on the edge of what is allowed: the window equals the offered 10, its value
  // is quoted, and a server may announce server_no_context_takeover unasked. Above, the same flag
  // is refused only for appearing twice.
  lwWebSocket socket;
  ASSERT_TRUE(socket.SetCompression(true, 10));
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  EXPECT_TRUE(socket.IsCompressed());
}

}  // namespace
