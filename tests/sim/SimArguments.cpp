/*
 * Builds the table of options and, from the same table, the usage text. An entry joins its help to
 * a function that takes the given text, refuses it by returning false, or stores it in the
 * caller's SimCommandLine. A refused value leaves the fields as they were, because the check comes
 * before the first write. The KOVA options also set kovaOn, so one of them is enough to turn
 * discovery on. Build the table before parsing: the help quotes the address and port that the
 * passed object holds at that moment.
 */
#include "tests/sim/SimArguments.h"

#include "tests/sim/SimDescriptor.h"

namespace PovixSim {

using PovixTools::Argument;

namespace {

constexpr const char kIpv4[] = "a dotted-decimal IPv4 address";
// States the same limits as the check in Milliseconds. The two are not derived from each other, so
// change them together.
constexpr const char kMilliseconds[] = "0 to 3600000";

/// An option whose value is a text of the identity that \p valid takes (\p takes says which),
/// kept in \p field.
Argument Text(const char *name, const char *value, const std::string &help, const std::string &takes,
              bool (*valid)(const std::string &), std::string &field, bool &enabled)
{
    // The function keeps references to field and enabled, so both must live as long as the entry.
    // The name, help and takes texts are handed over to the entry, while valid is a plain function
    // pointer held by value.
    return Argument{name, value, help, takes, [valid, &field, &enabled](const char *v) {
                        if (!valid(v))
                            return false;
                        field = v;
                        enabled = true;
                        return true;
                    }};
}

/// An option whose value must be an IPv4 address, kept as given.
Argument Ipv4(const char *name, const char *value, const std::string &help, std::string &field, bool &enabled)
{
    return Argument{name, value, help, kIpv4, [&field, &enabled](const char *v) {
                        uint32_t address = 0;
                        // The parsed number only proves that the text is an address. What is
                        // stored is the text itself, since the configuration and the replies carry
                        // addresses as strings.
                        if (!PovixTools::ParseIpv4(v, address))
                            return false;
                        field = v;
                        enabled = true;
                        return true;
                    }};
}

Argument Milliseconds(const char *name, const std::string &help, uint32_t &field, bool &enabled)
{
    return Argument{name, "N", help, kMilliseconds, [&field, &enabled](const char *v) {
                        long long n = 0;
                        if (!PovixTools::ParseWhole(v, 0, 3600000, n))
                            return false;
                        // The range check above keeps n between 0 and 3600000, so the narrowing to
                        // 32 bits loses nothing.
                        field = uint32_t(n);
                        enabled = true;
                        return true;
                    }};
}

Argument Switch(const char *name, const std::string &help, std::function<void()> set)
{
    // The empty value name and empty takes mark an option without a value. Its function ignores
    // the argument and returns true, so a switch cannot be refused.
    return Argument{name, "", help, "", [set](const char *) {
                        set();
                        return true;
                    }};
}

} // namespace

std::vector<Argument> SimArguments(SimCommandLine &line)
{
    // These references lead into line, and the functions below capture them by reference. They
    // therefore write to the caller's object and stay valid after this call, for as long as line
    // lives.
    SimulatorConfig &config = line.config;
    KovaConfig &kova = line.kova;
    KovaIdentity &id = kova.identity;
    bool &on = line.kovaOn;
    // The KOVA defaults shown in the help come from a fresh identity rather than from line, so
    // they stay right even when line already holds other values.
    const KovaIdentity defaults;
    // Takes the number from the sensor's own settings, at present 5714, so the help follows a
    // change there. The call to at() throws if the setting is ever renamed or removed.
    const std::string lineTime = DefaultSettings().at("AcquisitionLineTime");
    return {
        {"--address", "A", "address to listen on, {takes} (default " + config.address + ")", kIpv4,
         [&config](const char *v) {
             uint32_t address = 0;
             if (!PovixTools::ParseIpv4(v, address))
                 return false;
             config.address = v;
             return true;
         }},
        {"--port", "P", "TCP port, {takes} (default " + std::to_string(config.port) + "; 0 picks a free one)", "0 to 65535",
         [&config](const char *v) {
             long long n = 0;
             if (!PovixTools::ParseWhole(v, 0, 65535, n))
                 return false;
             // The limit of 65535 is the largest value uint16_t holds, so the cast is exact.
             config.port = uint16_t(n);
             return true;
         }},
        Switch("--linearised", "send profiles linearised by the sensor (0x021A0602)",
               [&config] { config.profileKind = ProfileKind::Linearised; }),
        {"--line-time-us", "N", "starting AcquisitionLineTime (default " + lineTime + ")\nin {takes}",
         "microseconds, 1 to 4294967295",
         [&line](const char *v) {
             long long n = 0;
             // Zero is refused, and the upper limit is the largest unsigned 32-bit number. The
             // field stays empty unless the option is given, which is how "not set" is told from a
             // value.
             if (!PovixTools::ParseWhole(v, 1, 0xFFFFFFFFll, n))
                 return false;
             line.lineTimeUs = std::to_string(n);
             return true;
         }},
        Switch("--verbose", "print every command received", [&line] { line.verbose = true; }),
        {"--help", "", "print this and exit", "", nullptr},
        Switch("--kova", "answer KOVA discovery on UDP 32003 (any --kova-... implies it)", [&on] { on = true; }),
        Ipv4("--kova-ip", "A", "IPADDR it claims, {takes} (default: --address)", id.ipAddress, on),
        {"--kova-netmask", "M", "NETMASK, {takes} (default " + defaults.netmask + ")",
         "a netmask such as 255.255.255.0",
         [&id, &on](const char *v) {
             if (!PovixTools::ParseNetmask(v))
                 return false;
             id.netmask = v;
             on = true;
             return true;
         }},
        Ipv4("--kova-gateway", "G", "GATEWAYIP, {takes} (default " + defaults.gateway + ")", id.gateway, on),
        {"--kova-mac", "M", "ETHADDR, also the descriptor's MAC (default " + defaults.macAddress + "):\n{takes}",
         "six hexadecimal pairs joined by colons, such as 02:50:4F:56:00:01",
         [&id, &on](const char *v) {
             if (!PovixTools::ParseMac(v))
                 return false;
             id.macAddress = v;
             on = true;
             return true;
         }},
        Text("--kova-article", "N",
             "ARTICLENUMBER, the model, also the descriptor's OrderNumber (default " +
                 defaults.articleNumber + "):\n{takes}, such as Zeph2-100",
             ArticleNumberTakes(), IsArticleNumber, id.articleNumber, on),
        {"--kova-serial", "N",
         "SERIAL, also the descriptor's SerialNumber and the table's serial\nnumber (default " +
             defaults.serialNumber + "): {takes}",
         "a whole number, 0 to 999999999999999999",
         [&id, &on](const char *v) {
             long long n = 0;
             // Eighteen nines fit a signed 64-bit number and stay below the 19 digits at which
             // TableSerialNumber stops reading. Every serial number accepted here therefore
             // reaches the table unchanged instead of becoming 0.
             if (!PovixTools::ParseWhole(v, 0, 999999999999999999ll, n))
                 return false;
             id.serialNumber = std::to_string(n);
             on = true;
             return true;
         }},
        Text("--kova-user", "T",
             "USERSTRING, also the descriptor's UserString (default " + defaults.userString + "):\n{takes}",
             IdentityTextTakes(), IsIdentityText, id.userString, on),
        Text("--kova-type", "T",
             "TYPE (default " + defaults.type +
                 "; the producer lists only sensors\nwhose TYPE contains profile-generator, or that send none):\n{takes}",
             IdentityTextTakes(), IsIdentityText, id.type, on),
        Switch("--kova-connected",
               "CONNECT_STATE always CONNECTED (another host holds it); without\nit, CONNECTED while a host is "
               "connected to the sensor",
               [&id, &on] {
                   // Sets the state for good. Without this option the KOVA thread decides it anew
                   // for each scan reply, by asking whether a host is connected.
                   id.connectState = "CONNECTED";
                   on = true;
               }),
        {"--kova-omit", "NAME", "leave an attribute out of the scan replies (repeatable):\n{takes}",
         KovaAttributeNames(),
         [&kova, &on](const char *v) {
             // The comparison is exact, so an attribute name in lower case is refused.
             if (!IsKovaAttribute(v))
                 return false;
             // Appends, so that the option can be repeated. Naming an attribute twice changes
             // nothing, because KovaScanReply only looks whether the name is in the list.
             kova.omitAttributes.push_back(v);
             on = true;
             return true;
         }},
        {"--kova-answer", "W", "which scan requests to answer: {takes} (default both)", "first, second or both",
         [&kova, &on](const char *v) {
             // Made a std::string so that == compares the characters and not two pointers.
             const std::string which = v;
             if (which == "first")
                 kova.answers = KovaScans::First;
             else if (which == "second")
                 kova.answers = KovaScans::Second;
             else if (which == "both")
                 kova.answers = KovaScans::Both;
             else
                 return false;
             // Reached only after one of the three words matched, so a wrong word does not turn
             // discovery on.
             on = true;
             return true;
         }},
        Milliseconds("--kova-delay-ms", "send every reply N ms after its request ({takes})", kova.replyDelayMs, on),
        Switch("--kova-malformed", "scan replies with broken attribute values", [&kova, &on] {
            kova.malformedAttributes = true;
            on = true;
        }),
        Milliseconds("--kova-flood-ms", "repeat the scan reply without pause for N ms ({takes})", kova.floodMs, on),
    };
}

std::string SimUsage()
{
    // The table holds references into this object, which outlives the return expression. Its
    // functions are not run here; the table only supplies the text.
    SimCommandLine defaults;
    return "usage: povix-sim [--address A] [--port P] [--linearised] [--line-time-us N] [--verbose]\n"
           "                 [--kova] [--kova-... ...]\n"
           "A simulated sensor: serves the sensor connection on TCP (commands, profiles) and, with\n"
           "--kova, answers discovery on UDP 32003, until SIGINT or SIGTERM. The --kova-... options\n"
           "that say who it is say it for the sensor connection too.\n" +
           PovixTools::UsageLines(SimArguments(defaults));
}

} // namespace PovixSim
