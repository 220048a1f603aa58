/*
 * Lets the shell accept HTTPS servers whose issuer is known only to an extra CA file. A
 * GTlsDatabase subclass asks the system store first and the extra file second, and
 * shell_tls_database keeps its one instance. Since the web view does not use that database,
 * trust_extra_ca_origins makes a handshake with each distinct HTTPS origin under it and registers
 * the verified certificate with the web context. Without a usable extra file there is no database,
 * and that step does nothing.
 */
#include "shell/tls_trust.h"

#include <cstdio>
#include <set>

#include "build_config.h"
#include "main/main_thread.h"

namespace hml::shell {
namespace {

// A database that accepts a chain when either the system store or the extra
// CA file verifies it; the extra file's verdict counts only where the system
// store does not know the issuer.
struct HmlTrustDatabase {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent.
  GTlsDatabase parent;
  GTlsDatabase* system;
  GTlsDatabase* extra;
};
struct HmlTrustDatabaseClass {
  GTlsDatabaseClass parent_class;
};

GType hml_trust_database_get_type();
// Also declares the init functions and the parent-class pointer used below, so their names have to
// keep this prefix.
G_DEFINE_TYPE(HmlTrustDatabase, hml_trust_database, G_TYPE_TLS_DATABASE)

GTlsCertificateFlags verify_chain(GTlsDatabase* self, GTlsCertificate* chain, const gchar* purpose,
                                  GSocketConnectable* identity, GTlsInteraction* interaction,
                                  GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
  auto* db = reinterpret_cast<HmlTrustDatabase*>(self);
  GTlsCertificateFlags system =
      g_tls_database_verify_chain(db->system, chain, purpose, identity, interaction, flags, cancellable, error);
  // The result is a set of flags, with 0 for a good chain. A chain that is merely expired returns
  // at once; one with an unknown issuer is judged anew by the extra file, whose flags replace the
  // first ones. A set error also returns, because GLib calls need an empty error on entry.
  if (system == 0 || !(system & G_TLS_CERTIFICATE_UNKNOWN_CA) || (error && *error)) return system;
  return g_tls_database_verify_chain(db->extra, chain, purpose, identity, interaction, flags, cancellable, error);
}

void finalize(GObject* object) {
  auto* db = reinterpret_cast<HmlTrustDatabase*>(object);
  // Drops the references that make_database stored; null fields are tolerated. The parent's
  // finalize comes last, as it frees the instance.
  g_clear_object(&db->system);
  g_clear_object(&db->extra);
  G_OBJECT_CLASS(hml_trust_database_parent_class)->finalize(object);
}

void hml_trust_database_class_init(HmlTrustDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_TLS_DATABASE_CLASS(klass)->verify_chain = verify_chain;
}

void hml_trust_database_init(HmlTrustDatabase*) {}

// Returns null both when no file is named and when it cannot be read; the second case also prints
// a warning. The file is opened before the object is made, so a failure leaves nothing to release.
GTlsDatabase* make_database() {
  const std::string file = build::extra_ca_file;
  if (file.empty()) return nullptr;
  GError* error = nullptr;
  GTlsDatabase* extra = g_tls_file_database_new(file.c_str(), &error);
  if (!extra) {
    std::fprintf(stderr, "warning: the extra CA file %s cannot be read: %s\n", file.c_str(),
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return nullptr;
  }
  auto* db = static_cast<HmlTrustDatabase*>(g_object_new(hml_trust_database_get_type(), nullptr));
  // Both stored references are owned by the new object.
  db->system = g_tls_backend_get_default_database(g_tls_backend_get_default());
  db->extra = extra;
  return G_TLS_DATABASE(db);
}

// The peer certificate of one TLS handshake, verified with `database`; null
// when the origin cannot be reached or its certificate does not verify.
GTlsCertificate* verified_certificate(GTlsDatabase* database, const std::string& host, guint16 port) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 5);
  g_socket_client_set_tls(client, TRUE);
  // The TLS connection is created inside the client, so this event, just before the handshake, is
  // the moment to give it the database; later would be too late for the verification.
  g_signal_connect(client, "event",
                   G_CALLBACK(+[](GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                                  gpointer db) {
                     if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
                       g_tls_connection_set_database(G_TLS_CONNECTION(connection), static_cast<GTlsDatabase*>(db));
                     }
                   }),
                   database);
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_to_host(client, host.c_str(), port, nullptr, &error);
  GTlsCertificate* certificate = nullptr;
  if (connection) {
    // The handshake has already verified the chain with `database`.
    GTlsConnection* tls =
        G_TLS_CONNECTION(g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection)));
    if (GTlsCertificate* peer = g_tls_connection_get_peer_certificate(tls);
        peer && g_tls_connection_get_peer_certificate_errors(tls) == 0) {
      // The peer certificate belongs to the connection, which is released below, so it needs a
      // reference of its own. The caller must release it.
      certificate = G_TLS_CERTIFICATE(g_object_ref(peer));
    }
    g_object_unref(connection);
  } else {
    std::fprintf(stderr, "warning: %s:%u is not trusted for the web view: %s\n", host.c_str(), port,
                 error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  g_object_unref(client);
  return certificate;
}

}  // namespace

GTlsDatabase* shell_tls_database() {
  HML_ASSERT_MAIN_THREAD();
  // Made at the first call and kept. A null result is kept too, so an unreadable file is warned
  // about once and not tried again.
  static GTlsDatabase* database = make_database();
  return database;
}

void trust_extra_ca_origins(WebKitWebContext* context, const std::vector<std::string>& origins) {
  GTlsDatabase* database = shell_tls_database();
  if (!database) return;
  std::set<std::string> seen;
  for (const std::string& origin : origins) {
    GUri* uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) continue;
    const char* host = g_uri_get_host(uri);
    // GLib gives -1 for an absent port, which becomes 443.
    const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
    if (host && g_strcmp0(g_uri_get_scheme(uri), "https") == 0 &&
        seen.insert(std::string(host) + ":" + std::to_string(port)).second) {
      if (GTlsCertificate* certificate = verified_certificate(database, host, static_cast<guint16>(port))) {
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
        g_object_unref(certificate);
      }
    }
    // The host string is borrowed from the parsed URI, so the URI is released only after its last
    // use.
    g_uri_unref(uri);
  }
}

}  // namespace hml::shell
