// ngtcp2's C callbacks: thin trampolines from the user_data pointer to the
// Core (streams.cpp keeps the streams' bookkeeping), and the datagram queue.
#include <algorithm>
#include <cstring>
#include <string>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "quic/core.hpp"

namespace ladderscope::quic::detail {
namespace {

// The cast is unchecked: the connection must have been created with its Core as user_data, and
// that Core must outlive every callback.
Core& core_of(void* user_data) { return *static_cast<Core*>(user_data); }

// The callback returns nothing, so a failed draw cannot be reported to ngtcp2 here, whereas
// get_new_connection_id_cb can refuse.
void rand_cb(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
}

// Draws a random connection id and its stateless reset token. The hook runs only after both draws
// succeeded, so an id that ngtcp2 was refused is never announced.
int get_new_connection_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                             void* user_data) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cidlen;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    auto& core = core_of(user_data);
    if (core.on_cid_added) core.on_cid_added(*cid);
    return 0;
}

// The counterpart of get_new_connection_id_cb: whoever keeps a table of ids through on_cid_added
// can drop the entry here.
int remove_connection_id_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    auto& core = core_of(user_data);
    if (core.on_cid_removed) core.on_cid_removed(*cid);
    return 0;
}

// Lets the handshake stand only if ALPN settled on one of the protocols in alpn_offered. On
// failure the reason goes into failure_text first, because the returned code alone cannot carry
// it. Core is told last, when alpn is already set and can be relied on.
int handshake_completed_cb(ngtcp2_conn*, void* user_data) {
    auto& core = core_of(user_data);
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(core.session, &selected) != 0) {
        core.failure_text = "no application protocol was negotiated";
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    // The datum is not zero-terminated and its memory belongs to the session, so the name is
    // copied by its length.
    std::string alpn(reinterpret_cast<const char*>(selected.data), selected.size);
    // GnuTLS leaves the check to us when the server picks something odd.
    if (std::find(core.alpn_offered.begin(), core.alpn_offered.end(), alpn) == core.alpn_offered.end()) {
        core.failure_text = "the peer chose application protocol \"" + alpn + "\", which was not offered";
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    core.alpn = std::move(alpn);
    core.on_handshake_completed();
    return 0;
}

int stream_open_cb(ngtcp2_conn*, StreamId id, void* user_data) {
    core_of(user_data).on_stream_open(id);
    return 0;
}

int recv_stream_data_cb(ngtcp2_conn*, std::uint32_t flags, StreamId id, std::uint64_t, const std::uint8_t* data,
                        std::size_t size, void* user_data, void*) {
    // The end of the stream can come with the last bytes or alone with size 0, so data and end are
    // passed on in one call.
    core_of(user_data).on_stream_data(id, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0, data, size);
    return 0;
}

int acked_stream_data_offset_cb(ngtcp2_conn*, StreamId id, std::uint64_t offset, std::uint64_t size,
                                void* user_data, void*) {
    // ngtcp2 reports acknowledged data in order and without gaps, so the end of the range says how
    // much of the stream has arrived: offset 1000 with size 200 gives 1200.
    core_of(user_data).on_stream_acked(id, offset + size);
    return 0;
}

// The application error code is not passed on; Core learns only that the stream closed. The reset
// callback below likewise drops the final size and the code.
int stream_close_cb(ngtcp2_conn*, std::uint32_t, StreamId id, std::uint64_t, void* user_data, void*) {
    core_of(user_data).on_stream_close(id);
    return 0;
}

int stream_reset_cb(ngtcp2_conn*, StreamId id, std::uint64_t, std::uint64_t, void* user_data, void*) {
    core_of(user_data).on_stream_reset(id);
    return 0;
}

int recv_datagram_cb(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size, void* user_data) {
    auto& core = core_of(user_data);
    // Datagrams may be lost anyway, so a slow reader costs the newest one and not the connection.
    // With a limit of 64 and 64 waiting, the next is only counted, and 0 is returned to keep the
    // connection going.
    if (core.datagrams_in.size() >= core.options.datagram_queue_limit) {
        ++core.datagrams_dropped;
        return 0;
    }
    core.datagrams_in.emplace_back(reinterpret_cast<const char*>(data), size);
    core.changed.notify_all();
    return 0;
}

// ngtcp2 keeps the new limit itself, so this only wakes the waiting operations, which then test
// their own conditions again.
int extend_max_stream_data_cb(ngtcp2_conn*, StreamId, std::uint64_t, void* user_data, void*) {
    core_of(user_data).changed.notify_all();
    return 0;
}

// Serves both stream directions. A caller waiting in open_bidi_stream or open_uni_stream tries
// again after this wake-up.
int extend_max_streams_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
    core_of(user_data).changed.notify_all();
    return 0;
}

}  // namespace

// Fields not set here stay null through the value initialisation, which ngtcp2 reads as an
// optional callback that is not wanted.
ngtcp2_callbacks make_callbacks(Role role) {
    ngtcp2_callbacks cb{};
    // The roles differ only in how the handshake begins: a client sends the first Initial packet
    // and may be answered with a Retry, while a server derives its keys from the Initial it
    // receives.
    if (role == Role::client) {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id = get_new_connection_id_cb;
    cb.remove_connection_id = remove_connection_id_cb;
    cb.handshake_completed = handshake_completed_cb;
    cb.stream_open = stream_open_cb;
    cb.recv_stream_data = recv_stream_data_cb;
    cb.acked_stream_data_offset = acked_stream_data_offset_cb;
    cb.stream_close = stream_close_cb;
    cb.stream_reset = stream_reset_cb;
    cb.recv_datagram = recv_datagram_cb;
    cb.extend_max_stream_data = extend_max_stream_data_cb;
    cb.extend_max_local_streams_bidi = extend_max_streams_cb;
    cb.extend_max_local_streams_uni = extend_max_streams_cb;
    return cb;
}

std::string describe_close_error(const ngtcp2_connection_close_error& error) {
    std::string text;
    if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        text = "application error " + std::to_string(error.error_code);
    } else {
        text = "transport error " + std::to_string(error.error_code);
        // QUIC carries a TLS alert as a transport error of 0x100 plus the alert number, so code
        // 296 (0x128) is alert 40.
        if (error.error_code >= NGTCP2_CRYPTO_ERROR && error.error_code < NGTCP2_CRYPTO_ERROR + 0x100) {
            const char* alert = gnutls_alert_get_name(
                static_cast<gnutls_alert_description_t>(error.error_code - NGTCP2_CRYPTO_ERROR));
            text += std::string(" (TLS alert ") + (alert ? alert : "unknown") + ")";
        }
    }
    // The reason comes with a length and no terminator, and is appended byte for byte.
    if (error.reason && error.reasonlen > 0)
        text += ": " + std::string(reinterpret_cast<const char*>(error.reason), error.reasonlen);
    return text;
}

}  // namespace ladderscope::quic::detail
