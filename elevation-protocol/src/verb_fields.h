// The field list of every verb payload, shared by the reader and the canonical
// writer so that the two cannot disagree on names or order.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "elevation-protocol/verb.h"

namespace elevation {

template <typename P, typename T>
struct Field {
  std::string_view name;
  T P::*member;
};

template <typename P, typename T>
constexpr Field<P, T> field(std::string_view name, T P::*member) {
  return {name, member};
}

// Payload<P>::name is the variant's name as error texts show it; fields lists
// the fields in declaration order.
template <typename P>
struct Payload;

// Each field's JSON name is its member's name, spelled once.
#define KX_FIELD(member) field(#member, &P::member)
#define KX_PAYLOAD(Type, ...)                                  \
  template <>                                                  \
  struct Payload<Type> {                                       \
    using P = Type;                                            \
    static constexpr std::string_view name = #Type;            \
    static constexpr auto fields = std::tuple{__VA_ARGS__};    \
  }

KX_PAYLOAD(ApplyChangeHklm, KX_FIELD(subkey), KX_FIELD(name), KX_FIELD(kind), KX_FIELD(value));
KX_PAYLOAD(ServiceControl, KX_FIELD(service), KX_FIELD(action));
KX_PAYLOAD(PackageAction, KX_FIELD(operation), KX_FIELD(expires_unix), KX_FIELD(provider), KX_FIELD(package_id),
           KX_FIELD(version), KX_FIELD(source));
KX_PAYLOAD(SignedMsiAction, KX_FIELD(operation), KX_FIELD(expires_unix), KX_FIELD(product_code),
           KX_FIELD(artifact_url), KX_FIELD(artifact_sha256), KX_FIELD(signer_thumbprint));
KX_PAYLOAD(InteractiveInstallerLaunch, KX_FIELD(expires_unix), KX_FIELD(artifact_url), KX_FIELD(artifact_sha256),
           KX_FIELD(signer_thumbprint));
KX_PAYLOAD(WindowsUpdateInstall, KX_FIELD(expires_unix));
KX_PAYLOAD(WindowsDriverUpdateInstall, KX_FIELD(expires_unix));
KX_PAYLOAD(WindowsRemoteWipe, KX_FIELD(expires_unix));
KX_PAYLOAD(RemoveLocalAdministrator, KX_FIELD(expires_unix), KX_FIELD(principal_id));
KX_PAYLOAD(EnableFirewall, KX_FIELD(expires_unix));
KX_PAYLOAD(SetMachineInactivityLock, KX_FIELD(expires_unix), KX_FIELD(maximum_inactivity_minutes));
KX_PAYLOAD(EnforceWindowsHelloBaseline, KX_FIELD(expires_unix));
KX_PAYLOAD(SetExternalStoragePolicy, KX_FIELD(expires_unix), KX_FIELD(mode));
KX_PAYLOAD(ApplyQualifiedWindowsConfiguration, KX_FIELD(expires_unix), KX_FIELD(qualification_digest),
           KX_FIELD(operations), KX_FIELD(restore_after_verification));
KX_PAYLOAD(RollbackQualifiedWindowsConfiguration, KX_FIELD(expires_unix), KX_FIELD(qualification_digest));
KX_PAYLOAD(InstallTrustedRootCertificate, KX_FIELD(expires_unix), KX_FIELD(der_base64), KX_FIELD(sha1),
           KX_FIELD(sha256));
KX_PAYLOAD(InstallManagedWifi, KX_FIELD(expires_unix), KX_FIELD(network_id), KX_FIELD(ssid), KX_FIELD(passphrase),
           KX_FIELD(security), KX_FIELD(hidden));
KX_PAYLOAD(RepairDefender, KX_FIELD(expires_unix));
KX_PAYLOAD(RecoverWindowsDiskSpace, KX_FIELD(expires_unix));
KX_PAYLOAD(EnableBitlocker, KX_FIELD(expires_unix));
KX_PAYLOAD(EscrowBitlockerRecovery, KX_FIELD(expires_unix));
KX_PAYLOAD(UpdateAgent, KX_FIELD(version), KX_FIELD(expires_unix), KX_FIELD(replaces_sha256), KX_FIELD(staged_path),
           KX_FIELD(sha256), KX_FIELD(service), KX_FIELD(target_path));
KX_PAYLOAD(UpdateAgentBundle, KX_FIELD(version), KX_FIELD(expires_unix), KX_FIELD(replaces_sha256),
           KX_FIELD(staged_path), KX_FIELD(sha256), KX_FIELD(signer_thumbprint), KX_FIELD(upgrade_code));

#undef KX_PAYLOAD
#undef KX_FIELD

template <typename P>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Payload<P>::fields)>;

// Calls fn(index, field) for every field of P in declaration order.
template <typename P, typename Fn>
constexpr void for_each_field(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(I, std::get<I>(Payload<P>::fields)), ...);
  }
  (std::make_index_sequence<kFieldCount<P>>{});
}

}  // namespace elevation
