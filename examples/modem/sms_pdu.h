// Short messages as TPDUs (TS 23.040) behind their SMSC address, the form
// that PDU mode (+CMGF=0) carries them in: an SMS-DELIVER that the network
// brings, an SMS-SUBMIT that the DTE sends or stores, and the
// SMS-STATUS-REPORT that the network sends of one sent.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

namespace modem {

struct ShortMessage {
    bool deliver = true;      // an SMS-DELIVER, else an SMS-SUBMIT
    std::string address;      // the originator of a DELIVER, the destination of a SUBMIT
    int dcs = 0;              // the data coding scheme
    std::string text;         // the user data as UTF-8 (GSM 7-bit and UCS2 data)
    bool header = false;      // TP-UDHI: the user data starts with a header
    std::vector<uint8_t> data;  // the user data octets as the TPDU holds them, header and all
    std::string timestamp;    // of a DELIVER: "yy/MM/dd,hh:mm:ss+zz"
    bool report_requested = false;  // of a SUBMIT: TP-SRR, a status report asked for
};

// The alphabets of a data coding scheme (TS 23.038 4).
enum class Alphabet { kGsm7, kEightBit, kUcs2 };
Alphabet AlphabetOf(int dcs);

// An SMSC address and a TPDU in hexadecimal, the TPDU tpdu_length octets
// long: the message it holds, or nullopt when it is neither kind or its
// parts do not fill it exactly.
std::optional<ShortMessage> DecodePdu(const std::string &hex, size_t tpdu_length);

struct Pdu {
    std::string hex;     // the SMSC address and the TPDU
    size_t tpdu_length;  // in octets
};

// The most characters of one message: 160 of the GSM alphabet, else 70 of
// UCS2.
constexpr size_t kMostSeptets = 160;
constexpr size_t kMostUcs2Characters = 70;

// An SMS-DELIVER from originator (a number, "+" for international, or a
// name) with the text, stamped with the time in UTC; nullopt when the text
// does not fit in one message.
std::optional<Pdu> EncodeDeliver(const std::string &service_centre, const std::string &originator,
                                 const std::string &text, time_t when);

// An SMS-SUBMIT to destination with the text, behind an empty SMSC address
// (the default centre), with the first octet, validity period and protocol
// identifier of +CSMP, in UCS2 when in_ucs2 or when the GSM alphabet
// cannot hold the text; nullopt when the text does not fit in one message.
std::optional<Pdu> EncodeSubmit(const std::string &destination, const std::string &text, int first_octet,
                                int validity, int protocol, bool in_ucs2);

// An SMS-STATUS-REPORT (TS 23.040 9.2.2.3) of an SMS-SUBMIT: the fields
// that text mode shows of it.
struct StatusReport {
    int first_octet;
    int reference;        // TP-MR, the message reference of the one sent
    std::string recipient;
    int recipient_type;   // its type of address, 145 for an international number
    std::string submitted;   // TP-SCTS, "yy/MM/dd,hh:mm:ss+zz"
    std::string discharged;  // TP-DT
    int status;           // TP-ST: 0 received by the recipient
};

// The report of the message with reference to recipient, both times the
// time in UTC; nullopt when the recipient is no address a TPDU holds.
std::optional<Pdu> EncodeStatusReport(const std::string &service_centre, int reference, const std::string &recipient,
                                      time_t when, int status);

// An SMSC address and a TPDU in hexadecimal, as DecodePdu takes them: the
// report, or nullopt when it is none or too short to hold its fields.
std::optional<StatusReport> DecodeStatusReport(const std::string &hex, size_t tpdu_length);

// A cell broadcast message of one page (TS 23.041 9.4.1.2): its serial
// number, message identifier, data coding scheme and page parameter, then
// the 82 octets of its content, the text in front, padded with CRs.
struct BroadcastPage {
    std::vector<uint8_t> octets;  // all 88
    std::vector<uint8_t> data;    // of the text alone: its octets (packed septets for GSM)
};
constexpr size_t kBroadcastContent = 82;

// The alphabet of a cell broadcast data coding scheme (TS 23.038 5);
// nullopt for the group of messages with a user data header (1001), which
// a text alone does not make.
std::optional<Alphabet> BroadcastAlphabet(int dcs);

// The page of a text (UTF-8): nullopt when it does not fit on one page or
// the scheme does not carry it.
std::optional<BroadcastPage> EncodeBroadcast(int serial, int id, int dcs, const std::string &text);

}  // namespace modem
