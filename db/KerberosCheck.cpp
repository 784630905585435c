#include "KerberosCheck.h"

#include "OdbcConnectionString.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QByteArray>

namespace {

// GSSAPI's own words for a status (the mechanism's part says most: "Server ... not found in
// Kerberos database").
QString StatusText(OM_uint32 major, OM_uint32 minor) {
    QString text;
    const auto add = [&](OM_uint32 code, int type) {
        OM_uint32 more = 0, ignored = 0;
        do {
            gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(gss_display_status(&ignored, code, type, GSS_C_NO_OID, &more, &b))) break;
            if (!text.isEmpty()) text += QStringLiteral(": ");
            text += QString::fromUtf8(static_cast<const char*>(b.value), qsizetype(b.length));
            gss_release_buffer(&ignored, &b);
        } while (more != 0);
    };
    if (minor != 0)
        add(minor, GSS_C_MECH_CODE);
    else
        add(major, GSS_C_GSS_CODE);
    return text;
}

// The user's Kerberos credentials for starting contexts; GSS_C_NO_CREDENTIAL with *major set
// when there are none.
gss_cred_id_t AcquireCredentials(OM_uint32* major, OM_uint32* minor, OM_uint32* lifetime) {
    gss_OID_desc krb5 = *gss_mech_krb5;
    gss_OID_set_desc mechs{1, &krb5};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    *lifetime = 0;
    *major = gss_acquire_cred(minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &cred, nullptr, lifetime);
    return cred;
}

}  // namespace

QString ServicePrincipalName(const ConnectionTarget& target) {
    if (target.host.isEmpty()) return QString();
    QString host = target.host, port = QString::number(target.port > 0 ? target.port : 1433);
    if (const qsizetype slash = host.indexOf(u'\\'); slash >= 0) {
        port = host.mid(slash + 1);
        host.truncate(slash);
    }
    if (!host.contains(u'.')) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG | AI_CANONNAME;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) == 0 && found) {
            if (found->ai_canonname && QByteArray(found->ai_canonname).contains('.'))
                host = QString::fromUtf8(found->ai_canonname);
            freeaddrinfo(found);
        }
    }
    return QStringLiteral("MSSQLSvc/%1:%2").arg(host, port);
}

QString DiagnoseKerberos(const ConnectionTarget& target) {
    OM_uint32 major = 0, minor = 0, lifetime = 0, ignored = 0;
    gss_cred_id_t cred = AcquireCredentials(&major, &minor, &lifetime);
    if (major == GSS_S_CREDENTIALS_EXPIRED || (!GSS_ERROR(major) && lifetime == 0)) {
        gss_release_cred(&ignored, &cred);
        return QStringLiteral("билет Kerberos истёк: выполните kinit");
    }
    if (GSS_ERROR(major))
        return QStringLiteral("нет билета Kerberos: выполните kinit (%1)").arg(StatusText(major, minor));

    const QString spn = ServicePrincipalName(target);
    QString cause;
    if (!spn.isEmpty()) {
        const QByteArray name = spn.toUtf8();
        gss_buffer_desc nameBuffer{size_t(name.size()), const_cast<char*>(name.constData())};
        gss_name_t service = GSS_C_NO_NAME;
        major = gss_import_name(&minor, &nameBuffer, GSS_KRB5_NT_PRINCIPAL_NAME, &service);
        if (GSS_ERROR(major)) {
            cause = QStringLiteral("имя службы %1 не принято Kerberos: %2").arg(spn, StatusText(major, minor));
        } else {
            gss_ctx_id_t context = GSS_C_NO_CONTEXT;
            gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
            major = gss_init_sec_context(&minor, cred, &context, service, gss_mech_krb5,
                                         GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_INTEG_FLAG, 0,
                                         GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr);
            if (GSS_ERROR(major))
                cause = QStringLiteral("билет Kerberos для службы %1 не получен (нет такого SPN в области "
                                       "Kerberos пользователя?): %2")
                            .arg(spn, StatusText(major, minor));
            gss_release_buffer(&ignored, &token);
            if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
            gss_release_name(&ignored, &service);
        }
    }
    gss_release_cred(&ignored, &cred);
    return cause;
}

QString KerberosPrincipal() {
    OM_uint32 major = 0, minor = 0, lifetime = 0, ignored = 0;
    gss_cred_id_t cred = AcquireCredentials(&major, &minor, &lifetime);
    if (GSS_ERROR(major) || lifetime == 0) {  // none, or expired (asking its name then leaks in GSSAPI)
        if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&ignored, &cred);
        return QString();
    }
    gss_name_t name = GSS_C_NO_NAME;
    QString principal;
    if (!GSS_ERROR(gss_inquire_cred(&minor, cred, &name, nullptr, nullptr, nullptr)) && name != GSS_C_NO_NAME) {
        gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
        if (!GSS_ERROR(gss_display_name(&minor, name, &text, nullptr)))
            principal = QString::fromUtf8(static_cast<const char*>(text.value), qsizetype(text.length));
        gss_release_buffer(&ignored, &text);
        gss_release_name(&ignored, &name);
    }
    gss_release_cred(&ignored, &cred);
    return principal;
}
