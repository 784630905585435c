#include "tds_sspi.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <fstream>

namespace standin::tds {

namespace {

// GSSAPI's texts for a major and minor status, joined.
std::string StatusText(OM_uint32 major, OM_uint32 minor) {
    std::string text;
    auto add = [&](OM_uint32 code, int type) {
        OM_uint32 more = 0, ignored = 0;
        do {
            gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(gss_display_status(&ignored, code, type, GSS_C_NO_OID, &more, &b))) break;
            if (!text.empty()) text += ": ";
            text.append(static_cast<const char*>(b.value), b.length);
            gss_release_buffer(&ignored, &b);
        } while (more != 0);
    };
    add(major, GSS_C_GSS_CODE);
    if (minor != 0) add(minor, GSS_C_MECH_CODE);
    return text;
}

}  // namespace

bool UseServiceKeytab(const std::string& path, std::string* error) {
    if (!std::ifstream(path, std::ios::binary)) {
        *error = "cannot read the keytab " + path;
        return false;
    }
    if (krb5_gss_register_acceptor_identity(path.c_str()) != GSS_S_COMPLETE) {
        *error = "GSSAPI does not take the keytab " + path;
        return false;
    }
    return true;
}

SspiAcceptor::~SspiAcceptor() {
    if (!context_) return;
    OM_uint32 minor = 0;
    gss_ctx_id_t context = static_cast<gss_ctx_id_t>(context_);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
}

SspiAcceptor::Step SspiAcceptor::step(const uint8_t* token, size_t size, std::string* reply) {
    reply->clear();
    gss_buffer_desc in{size, const_cast<uint8_t*>(token)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    gss_ctx_id_t context = static_cast<gss_ctx_id_t>(context_);
    OM_uint32 minor = 0, ignored = 0;
    OM_uint32 major = gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                             &client, nullptr, &out, nullptr, nullptr, nullptr);
    context_ = context;
    if (out.length) reply->assign(static_cast<const char*>(out.value), out.length);
    gss_release_buffer(&ignored, &out);
    if (GSS_ERROR(major)) {
        failure_ = StatusText(major, minor);
        if (client != GSS_C_NO_NAME) gss_release_name(&ignored, &client);
        return Step::Failed;
    }
    if (major & GSS_S_CONTINUE_NEEDED) {
        if (client != GSS_C_NO_NAME) gss_release_name(&ignored, &client);
        return Step::Continue;
    }
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    major = gss_display_name(&minor, client, &name, nullptr);
    if (!GSS_ERROR(major)) principal_.assign(static_cast<const char*>(name.value), name.length);
    gss_release_buffer(&ignored, &name);
    gss_release_name(&ignored, &client);
    if (GSS_ERROR(major) || principal_.empty()) {
        failure_ = "the client's name cannot be read: " + StatusText(major, minor);
        return Step::Failed;
    }
    return Step::Complete;
}

}  // namespace standin::tds
