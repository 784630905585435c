// Windows authentication on this system is Kerberos: the driver asks the realm for a ticket for
// the server's service principal (MSSQLSvc/HOST:PORT) with the user's ticket-granting ticket and
// sends it in the login. When that fails the driver only says that it could not connect; this
// part asks GSSAPI the same questions and says in Russian what is missing.
#pragma once

#include "DatabaseError.h"

#include <QString>

struct ConnectionTarget;

// An integrated login that could not start: no ticket, an expired one, no service principal for
// the server. Its first record is the program's own message naming the cause; the driver's
// records follow.
class KerberosError : public SessionRefusal {
public:
    using SessionRefusal::SessionRefusal;
};

// The service principal the driver asks for: "MSSQLSvc/HOST:PORT" (or "MSSQLSvc/HOST:INSTANCE"),
// a host name without a dot replaced by its canonical name when that has one. Empty for a server
// given by a configuration section.
QString ServicePrincipalName(const ConnectionTarget& target);

// Why an integrated login to the target cannot get a service ticket: empty when it can (a refusal
// then came from the server itself).
QString DiagnoseKerberos(const ConnectionTarget& target);

// The principal of the user's ticket cache ("user@REALM"); empty when there is no usable ticket.
QString KerberosPrincipal();
