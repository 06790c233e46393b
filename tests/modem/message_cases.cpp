// Short messages.
#include "family_cases.h"

namespace modem_test {
namespace {

// The message stored on the SIM at the start, from +15550001111: "Hello".
const std::string kStored = "07915155000000F0040B915155001011F100006221222100000005C8329BFD06";
// An SMS-SUBMIT of "Hello" to +15550001111, and one to the modem's own
// number, 19 octets behind an empty SMSC address.
const std::string kSubmit = "0011000B915155001011F10000AA05C8329BFD06";
const std::string kToSelf = "0011000B915155210300F00000AA05C8329BFD06";
// "Hello" from the modem's own number, as the network brings it back.
const std::string kFromSelf = "07915155000000F0040B915155210300F000006221222100000005C8329BFD06";
// Three octets of 8-bit data to +15550001111 and to the modem's own number.
const std::string kEightBit = "0011000B915155001011F10004AA03010203";
const std::string kEightBitToSelf = "0011000B915155210300F00004AA03010203";

const std::string kControlOk = "OK\r\n";

// "Hello" to +15550001111 and to the modem's own number with TP-SRR: a
// status report asked for.
const std::string kSubmitReported = "0031000B915155001011F10000AA05C8329BFD06";
const std::string kToSelfReported = "0031000B915155210300F00000AA05C8329BFD06";

// The network's report of a message sent that asked for one, in PDU mode:
// of its reference (two hexadecimal digits), to its recipient (as a TP
// address), received at the tables' time.
const std::string kToOther = "0B915155001011F1";
const std::string kToOwnNumber = "0B915155210300F0";
const std::string kTo15551234 = "0891" "51552143";  // +15551234
std::string ReportPdu(const std::string &reference, const std::string &recipient = kToOther) {
    return "07915155000000F0" "06" + reference + recipient + "62212221000000" "62212221000000" "00";
}
// The same in text mode: <fo>,<mr>,<ra>,<tora>,<scts>,<dt>,<st>.
std::string ReportText(int reference, const std::string &recipient, int type = 145, int status = 0) {
    const std::string stamp = "\"26/12/22,12:00:00+00\"";
    return "6," + std::to_string(reference) + ",\"" + recipient + "\"," + std::to_string(type) + "," + stamp + "," +
           stamp + "," + std::to_string(status);
}

// "AT+CMGS=<length>" for a PDU behind an empty SMSC address, then the PDU.
std::vector<Exchange> Sent(const std::string &pdu, const std::string &answer) {
    return {{"AT+CMGS=" + std::to_string(pdu.size() / 2 - 1), kPrompt}, {pdu + "\x1a", answer}};
}

}  // namespace

std::vector<FamilyCase> MessageCases() {
    std::vector<FamilyCase> cases = {
        {"ShortMessages",
         {{"AT+CSMS=?", Info({"+CSMS: (0,1)"})},
          {"AT+CSMS=0", Info({"+CSMS: 1,1,1"})},
          {"AT+CSMS?", Info({"+CSMS: 0,1,1,1"})},
          {"AT+CSMS=2", Cms(302)},
          {"AT+CSMS=0,1", Cms(302)},
          {"AT+CMGF?;+CMGF=?", Info({"+CMGF: 0", "+CMGF: (0,1)"})},
          {"AT+CPMS=\"SM\",\"SM\",\"SM\"", Info({"+CPMS: 1,20,1,20,1,20"})},
          {"AT+CPMS?", Info({"+CPMS: \"SM\",1,20,\"SM\",1,20,\"SM\",1,20"})},
          {"AT+CNMI=2,1,0,0,0;+CNMI?", Info({"+CNMI: 2,1,0,0,0"})},
          {"AT+CNMI=1,,,1", kOk},
          {"AT+CNMI?", Info({"+CNMI: 1,1,0,1,0"})},
          {"AT+CSCA?", Info({"+CSCA: \"+15550000000\",145"})},
          // The PDU under its header, one line end between them.
          {"AT+CMGL=4", Info({"+CMGL: 1,0,,24\r\n" + kStored})},
          {"AT+CMGL=0", kOk},
          {"AT+CMGL=5", Cms(304)},
          {"AT+CMGF=1;+CMGL=\"ALL\"", Info({"+CMGL: 1,\"REC READ\",\"+15550001111\",,\"26/12/22,12:00:00+00\"\r\nHello"})},
          {"AT+CMGL=\"NEW\"", Cms(305)},
          {"AT+CMGL?", Cms(302)},
          {"AT+CMGL=?", Info({"+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")"})},
          {"AT+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 0\r\n" + kOk},
          {"AT+CMGF=0;+CMGS=5", kPrompt},
          {"00AA\x1a", Cms(304)},
          {"AT+CMGS=5", kPrompt},
          {"0G\x1a", Cms(304)},  // no hexadecimal
          {"AT+CMGS=19", kPrompt},
          {"0011000B915155001011F10000AA05C8329BFD\x1a", Cms(304)},
          {"AT+CMGS=19", kPrompt},
          {kStored.substr(0, 38) + "\x1a", Cms(304)},
          {"AT+CMGS=19", kPrompt},
          {kSubmit.substr(0, 20) + "\r\n" + kSubmit.substr(20) + "\x1a", "\r\n+CMGS: 1\r\n" + kOk},
          {"AT+CMGS=165", Cms(304)},
          {"AT+CMGS=?;+CMGL=?", Info({"+CMGL: (0,1,2,3,4)"})},
          {"AT+CMGD=1;+CMGL=4", kOk}}},
        // One store per name.
        {"Stores",
         {{"AT+CPMS=\"ME\"", Info({"+CPMS: 0,100,1,20,1,20"})},
          {"AT+CPMS?", Info({"+CPMS: \"ME\",0,100,\"SM\",1,20,\"SM\",1,20"})},
          {"AT+CMGL=4", kOk},
          {"AT+CPMS=\"SM\";+CMGL=4", Info({"+CPMS: 1,20,1,20,1,20", "+CMGL: 1,0,,24\r\n" + kStored})},
          {"AT+CPMS=?", Info({"+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")"})},
          {"AT+CPMS=\"XX\"", Cms(302)},
          {"AT+CPMS=\"SM\",\"SM\",\"SM\",\"SM\"", Cms(302)},
          {"AT+CPMS", Cms(302)}}},
        {"Writing",
         {{"AT+CPMS=\"ME\",\"ME\",\"ME\"", Info({"+CPMS: 0,100,0,100,0,100"})},
          {"AT+CMGW=19", kPrompt},
          {kSubmit + "\x1a", Info({"+CMGW: 1"})},
          {"AT+CMGL=4", Info({"+CMGL: 1,2,,19\r\n" + kSubmit})},
          {"AT+CMGF=1;+CMGL=\"STO UNSENT\"", Info({"+CMGL: 1,\"STO UNSENT\",\"+15550001111\",\r\nHello"})},
          {"AT+CMGF=0;+CMSS=1", Info({"+CMSS: 0"})},
          {"AT+CMGL=3", Info({"+CMGL: 1,3,,19\r\n" + kSubmit})},
          // Sent to the modem's own number, it comes back into "ME".
          {"AT+CMSS=1,\"+15551230000\"", Info({"+CMSS: 1"})},
          {"AT+CMSS=2", Cms(302)},
          {"AT+CMSS=5", Cms(321)},
          {"AT+CMSS=?", kOk},
          {"AT+CMSS=1,\"1\",129,1", Cms(302)},
          {"AT+CMGW=19,1", kPrompt},
          {kSubmit + "\x1a", Cms(304)},
          {"AT+CMGW=24,1", kPrompt},
          {kStored + "\x1a", Info({"+CMGW: 3"})},
          {"AT+CMGW=5", kPrompt},
          {"00AA\x1a", Cms(304)},
          {"AT+CMGW=19,4", Cms(304)},
          {"AT+CMGW=165", Cms(304)},
          {"AT+CMGW", Cms(302)},
          {"AT+CMGW=?", kOk},
          // Text mode: the text as an SMS-SUBMIT with +CSMP's parameters.
          {"AT+CMGF=1;+CSMP?", Info({"+CSMP: 17,167,0,0"})},
          {"AT+CMGW=\"+15557654321\"", kPrompt},
          {"Hi there\x1a", Info({"+CMGW: 4"})},
          {"AT+CMGR=4", Info({"+CMGR: \"STO UNSENT\",\"+15557654321\",\r\nHi there"})},
          {"AT+CMGF=0;+CMGR=4", Info({"+CMGR: 2,,21\r\n0011000B915155674523F10000A708C834888E2ECBCB"})},
          {"AT+CMGF=1;+CMGW=\"123\",129,\"STO SENT\"", kPrompt},
          {"\xD0\x96\x1a", Cms(305)},
          {"AT+CSCS=\"UCS2\";+CMGW=\"003100320033\",129,\"STO SENT\"", kPrompt},
          {"0416\x1a", Info({"+CMGW: 5"})},
          {"AT+CMGR=5", Info({"+CMGR: \"STO SENT\",\"003100320033\",\r\n0416"})},
          {"AT+CSCS=\"IRA\";+CMGF=0;+CMGR=5", Info({"+CMGR: 3,,12\r\n001100038121F30008A7020416"})},
          {"AT+CMGF=1;+CMGW=\"1\",,\"REC READ\"", Cms(305)},
          {"AT+CMGW", kPrompt},
          {"note\x1a", Info({"+CMGW: 6"})},
          {"AT+CMGR=6", Info({"+CMGR: \"STO UNSENT\",\"\",\r\nnote"})},
          {"AT+CMGW=\"5\"", kPrompt},
          {std::string(161, 'a') + "\x1a", Cms(305)},
          {"AT+CSMP=17,11,0,8;+CSMP?", Info({"+CSMP: 17,11,0,8"})},
          {"AT+CMGW=\"5\"", kPrompt},
          {"04160417\x1a", Info({"+CMGW: 7"})},
          {"AT+CMGR=7", Info({"+CMGR: \"STO UNSENT\",\"5\",\r\n04160417"})},
          {"AT+CSMP=16", Cms(305)},
          {"AT+CSMP=17,256", Cms(305)},
          {"AT+CSMP=17,255;+CSMP?", Info({"+CSMP: 17,255,0,8"})},
          {"AT+CSMP=1,2,3,4,5", Cms(305)},
          {"AT+CSMP=?;+CSMP=,167,,0;+CSMP?", Info({"+CSMP: 17,167,0,0"})},
          {"AT+CMGW?", Cms(302)},
          {"AT+CMGW=\"1\",129,\"STO SENT\",1", Cms(302)},
          {"AT+CMGW=\"1\",129,\"STO UNSENT\"", kPrompt},
          {"x\x1a", Info({"+CMGW: 8"})},
          {"AT+CMGR=8", Info({"+CMGR: \"STO UNSENT\",\"1\",\r\nx"})},
          // PDU mode: a received message is stored as unread or read only.
          {"AT+CMGF=0;+CMGW=19,2,1", Cms(302)},
          {"AT+CMGW=0", Cms(304)},
          {"AT+CMGW=1", kPrompt},
          {"00\x1a", Cms(304)},
          {"AT+CMGW=164", kPrompt},
          {"00\x1a", Cms(304)},
          {"AT+CMGW=24,2", kPrompt},
          {kStored + "\x1a", Cms(304)},
          {"AT+CMGW=24,0", kPrompt},
          {kStored + "\x1a", Info({"+CMGW: 9"})},
          {"AT+CMGR=9", Info({"+CMGR: 0,,24\r\n" + kStored})},
          // +CSMP's <dcs> of UCS2 reads the text typed as hexadecimal and is
          // the message's, even for a text the GSM alphabet holds; its <pid>
          // goes into the PDU.
          {"AT+CMGF=1;+CSMP=17,167,64,8;+CMGW=\"5\"", kPrompt},
          {"0041\x1a", Info({"+CMGW: 10"})},
          {"AT+CMGR=10", Info({"+CMGR: \"STO UNSENT\",\"5\",\r\n0041"})},
          {"AT+CMGF=0;+CMGR=10", Info({"+CMGR: 2,,11\r\n0011000181F54008A7020041"})}}},
        {"Deleting",
         {{"AT+CMGD=?", Info({"+CMGD: (1),(0,1,2,3,4)"})},
          {"AT+CMGW=19", kPrompt},
          {kSubmit + "\x1a", Info({"+CMGW: 2"})},
          {"AT+CMGW=19,3", kPrompt},
          {kSubmit + "\x1a", Info({"+CMGW: 3"})},
          {"AT+CMGW=24,1", kPrompt},
          {kStored + "\x1a", Info({"+CMGW: 4"})},
          {"AT+CMGD=0,1;+CMGD=?", Info({"+CMGD: (1,2,3),(0,1,2,3,4)"})},
          {"AT+CMGD=0,2;+CMGD=?", Info({"+CMGD: (1,2),(0,1,2,3,4)"})},
          {"AT+CMGD=0,3;+CMGD=?", Info({"+CMGD: (1),(0,1,2,3,4)"})},
          {"AT+CMGD=1,4;+CMGD=?", Info({"+CMGD: (),(0,1,2,3,4)"})},
          {"AT+CMGD=21", Cms(321)},
          {"AT+CMGD=0", Cms(321)},
          {"AT+CMGD=20", kOk},
          // An empty index is no error, the first one either.
          {"AT+CMGD=1", kOk},
          {"AT+CMGR=0", Cms(321)},
          {"AT+CMGR=1,2", Cms(302)},
          {"AT+CMGL=4,1", Cms(302)},
          {"AT+CMGD=5", kOk},
          {"AT+CMGD=1,5", Cms(302)},
          {"AT+CMGD", Cms(302)},
          {"AT+CMGD=1,0,0", Cms(302)},
          {"AT+CMGR=1", Cms(321)},
          {"AT+CMGR", Cms(302)},
          {"AT+CMGR=?", kOk}}},
        // A message to the modem's own number comes back, as +CNMI says:
        // stored and indicated, or passed on at once (and acknowledged in
        // phase 2+), or stored without a word.
        {"Delivery",
         {{"AT+CNMI=2,1", kOk},
          {"AT+CMGS=19", kPrompt},
          {kToSelf + "\x1a", "\r\n+CMGS: 0\r\n" + kOk + Code("+CMTI: \"SM\",2")},
          {"AT+CMGR=2", Info({"+CMGR: 0,,24\r\n" + kFromSelf})},
          {"AT+CMGF=1;+CMGR=2", Info({"+CMGR: \"REC READ\",\"+15551230000\",,\"26/12/22,12:00:00+00\"\r\nHello"})},
          {"AT+CNMI=2,2;+CMGS=\"+15551230000\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 1\r\n" + kOk + Code("+CMT: \"+15551230000\",,\"26/12/22,12:00:00+00\"\r\nHi")},
          {"AT+CNMA", Cms(340)},
          {"AT+CMGF=0;+CSMS=1", Info({"+CSMS: 1,1,1"})},
          {"AT+CMGS=19", kPrompt},
          {kToSelf + "\x1a", "\r\n+CMGS: 2\r\n" + kOk + Code("+CMT: ,24\r\n" + kFromSelf)},
          {"AT+CNMA", kOk},
          {"AT+CNMA", Cms(340)},
          {"AT+CNMA=?", kOk},
          {"AT+CNMI=0,1;+CMGS=19", kPrompt},
          {kToSelf + "\x1a", "\r\n+CMGS: 3\r\n" + kOk},
          {"AT+CPMS?", Info({"+CPMS: \"SM\",3,20,\"SM\",3,20,\"SM\",3,20"})},
          {"AT+CNMI=1,1,1", Cms(302)},
          {"AT+CNMI=3", Cms(302)},
          {"AT+CNMI=,4", Cms(302)},
          {"AT+CNMI=,,,3", Cms(302)},
          {"AT+CNMI=,,,,2", Cms(302)},
          {"AT+CNMI=,,,2,1;+CNMI?", Info({"+CNMI: 0,1,0,2,1"})},
          {"AT+CNMI=,3,2;+CNMI?", Info({"+CNMI: 0,3,2,2,1"})},
          {"AT+CNMI=,,3", Cms(302)},
          {"AT+CNMI=,1,0", kOk},
          {"AT+CNMI=1,2,0,0,0,0", Cms(302)},
          {"AT+CNMI", Cms(302)},
          {"AT+CNMI=?", Info({"+CNMI: (0,1,2),(0,1,2,3),(0,2),(0,1,2),(0,1)"})},
          {"AT+COPS=2;+CMGS=19", Cms(331)},
          {"AT+CMSS=1", Cms(331)},
          {"AT+COPS=0;+CMSS=1", Cms(302)},
          // Registered for calls alone, the modem still takes messages.
          {"AT+CNMI=2,1;+CGATT=0;+CMGS=19", kPrompt},
          {kToSelf + "\x1a", "\r\n+CMGS: 4\r\n" + kOk + Code("+CMTI: \"SM\",4")},
          // <mt> 0 stores a message without a word.
          {"AT+CNMI=1,0;+CMGS=19", kPrompt},
          {kToSelf + "\x1a", "\r\n+CMGS: 5\r\n" + kOk},
          {"AT+CPMS?", Info({"+CPMS: \"SM\",5,20,\"SM\",5,20,\"SM\",5,20"})}}},
        // Text mode shows 8-bit data in hexadecimal. The network brings a
        // text back to the modem's own number, with or without its '+', but
        // not 8-bit data.
        {"EightBitAndOwnNumber",
         {{"AT+CNMI=2,1;+CMGW=17", kPrompt},
          {kEightBit + "\x1a", Info({"+CMGW: 2"})},
          {"AT+CMGF=1;+CMGR=2", Info({"+CMGR: \"STO UNSENT\",\"+15550001111\",\r\n010203"})},
          {"AT+CMGF=0;+CMGS=17", kPrompt},
          {kEightBitToSelf + "\x1a", "\r\n+CMGS: 0\r\n" + kOk},
          {"AT+CMGF=1;+CMGS=\"15551230000\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 1\r\n" + kOk + Code("+CMTI: \"SM\",3")},
          // Listed, the unread ones are read.
          {"AT+CMGL=\"REC UNREAD\"",
           Info({"+CMGL: 1,\"REC UNREAD\",\"+15550001111\",,\"26/12/22,12:00:00+00\"\r\nHello\r\n"
                 "+CMGL: 3,\"REC UNREAD\",\"+15551230000\",,\"26/12/22,12:00:00+00\"\r\nHi"})},
          {"AT+CMGL=\"REC UNREAD\"", kOk}}},
        // Messages are written where +CPMS's second storage says.
        {"WriteStore",
         {{"AT+CPMS=\"SM\",\"ME\",\"SM\"", Info({"+CPMS: 1,20,0,100,1,20"})},
          {"AT+CMGF=1;+CMGW=\"1\",129", kPrompt},
          {"x\x1a", Info({"+CMGW: 1"})},
          {"AT+CMGF=0;+CMGW=19", kPrompt},
          {kSubmit + "\x1a", Info({"+CMGW: 2"})},
          {"AT+CPMS?", Info({"+CPMS: \"SM\",1,20,\"ME\",2,100,\"SM\",1,20"})},
          // Read and deleted where +CPMS's first storage says.
          {"AT+CMGR=2", Cms(321)},
          {"AT+CMGD=?", Info({"+CMGD: (1),(0,1,2,3,4)"})},
          {"AT+CMGF=1;+CMGW=\"1\",129,\"ALL\"", Cms(305)},
          // +CMSS takes a destination and its type.
          {"AT+CMSS=2,\"+15551234\",145", Info({"+CMSS: 0"})},
          {"AT+CMSS=", Cms(302)},
          // The first free index, below one taken.
          {"AT+CMGF=0;+CPMS=\"ME\",\"ME\";+CMGD=1", Info({"+CPMS: 2,100,2,100,1,20"})},
          {"AT+CMGW=19", kPrompt},
          {kSubmit + "\x1a", Info({"+CMGW: 1"})},
          // Received into +CPMS's third storage, and indicated so.
          {"AT+CNMI=2,1;+CMGS=19", kPrompt},
          {kToSelf + "\x1a", "\r\n+CMGS: 1\r\n" + kOk + Code("+CMTI: \"SM\",2")},
          {"AT+CPMS?", Info({"+CPMS: \"ME\",2,100,\"ME\",2,100,\"SM\",2,20"})}}},
        // A message that asks for a status report (TP-SRR, +CSMP's first
        // octet 49) gets one behind its OK, of its reference: +CDS as
        // +CNMI's <ds> 1 asks, else stored, +CDSI for <ds> 2.
        {"StatusReports",
         {{"AT+CNMI=2,1,0,1", kOk},
          {"AT+CMGS=19", kPrompt},
          {kSubmitReported + "\x1a", "\r\n+CMGS: 0\r\n" + kOk + Code("+CDS: 25\r\n" + ReportPdu("00"))},
          // None asked for, none comes.
          {"AT+CMGS=19", kPrompt},
          {kSubmit + "\x1a", "\r\n+CMGS: 1\r\n" + kOk},
          {"AT+CMGF=1;+CSMP=49,167,0,0;+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 2\r\n" + kOk + Code("+CDS: " + ReportText(2, "+15551234"))},
          // The status the control channel gives holds for the next report
          // alone; a message refused gets none and leaves it waiting.
          {"!sms status-report 70", kControlOk},
          {"!sms refuse 42", kControlOk},
          {"AT+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", Cms(42)},
          {"AT+CMGS=\"5551234\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 3\r\n" + kOk + Code("+CDS: " + ReportText(3, "5551234", 129, 70))},
          {"AT+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 4\r\n" + kOk + Code("+CDS: " + ReportText(4, "+15551234"))},
          // Stored where received messages go, and read in both modes.
          {"AT+CNMI=2,1,0,2;+CPMS=\"SM\",\"SM\",\"ME\"", Info({"+CPMS: 1,20,1,20,0,100"})},
          {"AT+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 5\r\n" + kOk + Code("+CDSI: \"ME\",1")},
          {"AT+CPMS=\"ME\";+CMGR=1",
           Info({"+CPMS: 1,100,1,20,1,100", "+CMGR: \"REC UNREAD\"," + ReportText(5, "+15551234")})},
          {"AT+CMGL=\"ALL\"", Info({"+CMGL: 1,\"REC READ\"," + ReportText(5, "+15551234")})},
          {"AT+CMGF=0;+CMGR=1", Info({"+CMGR: 1,,23\r\n" + ReportPdu("05", kTo15551234)})},
          {"AT+CMSS=1", Cms(302)},
          // <ds> 0, or <mt> 0, keeps it stored without a word.
          {"AT+CNMI=2,1,0,0;+CMGS=19", kPrompt},
          {kSubmitReported + "\x1a", "\r\n+CMGS: 6\r\n" + kOk},
          {"AT+CNMI=0,1,0,1;+CMGS=19", kPrompt},
          {kSubmitReported + "\x1a", "\r\n+CMGS: 7\r\n" + kOk},
          {"AT+CMGL=4", Info({"+CMGL: 1,1,,23\r\n" + ReportPdu("05", kTo15551234) + "\r\n+CMGL: 2,0,,25\r\n" +
                              ReportPdu("06") + "\r\n+CMGL: 3,0,,25\r\n" + ReportPdu("07")})},
          // +CMSS of a stored message that asks for one; in phase 2+ a +CDS
          // is acknowledged.
          {"AT+CPMS=\"SM\";+CNMI=2,1,0,1;+CSMS=1;+CMGW=19", Info({"+CPMS: 1,20,1,20,3,100", "+CSMS: 1,1,1"}, kPrompt)},
          {kSubmitReported + "\x1a", Info({"+CMGW: 2"})},
          {"AT+CMSS=2", Info({"+CMSS: 8"}) + Code("+CDS: 25\r\n" + ReportPdu("08"))},
          {"AT+CNMA;+CNMA", Cms(340)},
          {"AT+CMSS=2", Info({"+CMSS: 9"}) + Code("+CDS: 25\r\n" + ReportPdu("09"))},
          {"AT+CNMA", kOk},
          // To the modem's own number: the message comes back, then the report.
          {"AT+CSMS=0;+CNMI=2,1,0,2;+CMGS=19", Info({"+CSMS: 1,1,1"}, kPrompt)},
          {kToSelfReported + "\x1a",
           "\r\n+CMGS: 10\r\n" + kOk + Code("+CMTI: \"ME\",4") + Code("+CDSI: \"ME\",5")},
          {"AT+CPMS=\"ME\";+CMGR=5",
           Info({"+CPMS: 5,100,2,20,5,100", "+CMGR: 0,,25\r\n" + ReportPdu("0A", kToOwnNumber)})}}},
        // The reference of a message sent, in front of the final code as
        // V0 and Q1 give it.
        {"SentAnswers",
         {{"ATV0;+CMGF=1;+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", "+CMGS: 0\r\n0\r"},
          {"ATV1Q1", ""},
          {"AT+CMGS=\"+15551234\"", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 1\r\n"},
          {"ATQ0", kOk},
          {"AT+CMGS=\"\"", Cms(305)},
          {"AT+CMGS=\"1\",129,1", Cms(302)},
          {"AT+CMGF=0;+CMGS=0", Cms(304)},
          // Blanks in a PDU are left out.
          {"AT+CMGS=19", kPrompt},
          {kSubmit.substr(0, 20) + " " + kSubmit.substr(20) + "\x1a", "\r\n+CMGS: 2\r\n" + kOk},
          {"AT+CMGS=", Cms(302)},
          // A TPDU of 1 to 164 octets is taken, and only an SMS-SUBMIT.
          {"AT+CMGS=1", kPrompt},
          {"00\x1a", Cms(304)},
          {"AT+CMGS=164", kPrompt},
          {"00\x1a", Cms(304)},
          {"AT+CMGS=24", kPrompt},
          {kStored + "\x1a", Cms(304)},
          {"AT+CMGS?", Cms(302)},
          {"AT+CMGF=1;+CMGS=\"+15551234\",145", kPrompt},
          {"Hi\x1a", "\r\n+CMGS: 3\r\n" + kOk},
          // A text the character set cannot hold is refused after the prompt.
          {"AT+CMGS=\"1\"", kPrompt},
          {"\xD0\x96\x1a", Cms(305)}}},
        {"CellBroadcastAndCentre",
         {{"AT+CSCB=?;+CSCB?", Info({"+CSCB: (0,1)", "+CSCB: 0,\"\",\"\""})},
          {"AT+CSCB=0,\"0,1,5-7\",\"0-3\";+CSCB?", Info({"+CSCB: 0,\"0,1,5-7\",\"0-3\""})},
          {"AT+CSCB=1;+CSCB?", Info({"+CSCB: 1,\"\",\"\""})},
          {"AT+CSCB=2", Cms(302)},
          {"AT+CSCB=0,\"1\",\"2\",1", Cms(302)},
          // <mode> left out is 0.
          {"AT+CSCB=1;+CSCB=,\"2\";+CSCB?", Info({"+CSCB: 0,\"2\",\"\""})},
          {"AT+CSCB=0,\"a\"", Cms(302)},
          {"AT+CSCB=0,\"" + std::string(257, '1') + "\"", Cms(302)},
          {"AT+CSCB", Cms(302)},
          {"AT+CSCB=0,\"" + std::string(256, '1') + "\"", kOk},
          {"AT+CSCA=\"+15559999999\";+CSCA?", Info({"+CSCA: \"+15559999999\",145"})},
          {"AT+CSCA=\"5559999\",129;+CSCA?", Info({"+CSCA: \"5559999\",129"})},
          {"AT+CSCA=\"12x\"", Cms(302)},
          {"AT+CSCA=\"x12\"", Cms(302)},
          {"AT+CSCA=\"123\",130", Cms(302)},
          {"AT+CSCA=\"1\",129,1", Cms(302)},
          // A centre's number holds at most 21 characters.
          {"AT+CSCA=\"+12345678901234567890\";+CSCA?", Info({"+CSCA: \"+12345678901234567890\",145"})},
          {"AT+CSCA=\"+123456789012345678901\"", Cms(302)},
          {"AT+CSMS", kError},
          {"AT+CNMA?", Cms(302)},
          {"AT+CSMP", Cms(302)},
          {"AT+CSCA=?", kOk},
          {"AT+CSCA", Cms(302)}}},
        // A locked SIM keeps its messages and its centre to itself, and
        // lists, reads and deletes nothing.
        {"LockedSim",
         {{"!sim lock 1234", "OK\r\n"},
          {"AT+CMGL=4", Cms(311)},
          {"AT+CMGR=1", Cms(311)},
          {"AT+CMGD=1", Cms(311)},
          {"AT+CSCA?", Cms(311)},
          {"AT+CSCA=?", kOk},
          {"AT+CPIN=\"1234\"", kOk + Code("+USIMSTATE: 0") + Code("+USIMSTATE: 1")},
          {"AT+CMGR=1", Info({"+CMGR: 0,,24\r\n" + kStored})}}},
    };
    // The SIM holds twenty; a full store for received messages shows in
    // +CIND.
    FamilyCase full{"StoreFull", {}};
    for (int index = 2; index <= 20; index++) {
        full.exchanges.push_back({"AT+CMGW=19", kPrompt});
        full.exchanges.push_back({kSubmit + "\x1a", Info({"+CMGW: " + std::to_string(index)})});
    }
    full.exchanges.push_back({"AT+CMGW=19", Cms(322)});
    full.exchanges.push_back({"AT+CMGF=1;+CMGW", Cms(322)});
    // Written where +CPMS's second storage says.
    full.exchanges.push_back({"AT+CMGF=0;+CPMS=\"ME\",\"SM\",\"ME\";+CMGW=19", Info({"+CPMS: 0,100,20,20,0,100"}, Cms(322))});
    full.exchanges.push_back({"AT+CMGF=1;+CPMS=\"SM\",\"SM\",\"SM\"", Info({"+CPMS: 20,20,20,20,20,20"})});
    full.exchanges.push_back({"AT+CPMS?;+CIND?", Info({"+CPMS: \"SM\",20,20,\"SM\",20,20,\"SM\",20,20",
                                                        "+CIND: 5,4,1,0,1,0,0,1"})});
    // The store full is the one received messages go to, not the one written to.
    full.exchanges.push_back({"AT+CPMS=\"ME\",\"ME\",\"SM\";+CIND?;+CPMS=\"SM\",\"SM\",\"SM\"",
                              Info({"+CPMS: 0,100,0,100,20,20", "+CIND: 5,4,1,0,1,0,0,1", "+CPMS: 20,20,20,20,20,20"})});
    full.exchanges.push_back({"AT+CNMI=2,1;+CMGS=\"+15551230000\"", kPrompt});
    full.exchanges.push_back({"lost\x1a", "\r\n+CMGS: 0\r\n" + kOk});
    full.exchanges.push_back({"AT+CPMS?", Info({"+CPMS: \"SM\",20,20,\"SM\",20,20,\"SM\",20,20"})});
    full.exchanges.push_back({"AT+CMGD=20;+CPMS=\"ME\",\"ME\",\"ME\";+CIND?",
                              Info({"+CPMS: 0,100,0,100,0,100", "+CIND: 5,4,1,0,1,0,0,0"})});
    cases.push_back(full);
    // A message's reference counts to 255, then from 0 again.
    FamilyCase references{"ReferencesWrap", {}};
    for (int reference = 0; reference <= 256; reference++) {
        references.exchanges.push_back({"AT+CMGS=19", kPrompt});
        references.exchanges.push_back({kSubmit + "\x1a", "\r\n+CMGS: " + std::to_string(reference % 256) + "\r\n" + kOk});
    }
    cases.push_back(references);

    // SMS-DELIVERs from "1234" that the network brings, shown in text mode:
    // the text of the GSM alphabet, else each octet in hexadecimal, as the
    // data coding scheme and a user data header say; or refused.
    const std::string from = "00" "04" "04812143" "00";
    const std::string header_from = "00" "44" "04812143" "00";
    // 99/09/29,19:59:49, two hours behind UTC.
    const std::string stamp = "99909291959488";
    const std::string shown = "+CMT: \"1234\",,\"99/09/29,19:59:49-08\"\r\n";
    const std::string refused = "KO: not an SMS-DELIVER\r\n";
    const struct {
        std::string pdu;
        std::string answer;
    } delivered[] = {
        {from + "40" + stamp + "02C834", kControlOk + Code(shown + "Hi")},  // marked for automatic deletion
        {from + "80" + stamp + "02C834", kControlOk + Code(shown + "Hi")},  // a reserved group
        {from + "C0" + stamp + "02C834", kControlOk + Code(shown + "Hi")},  // message waiting
        {from + "D0" + stamp + "02C834", kControlOk + Code(shown + "Hi")},
        {from + "E0" + stamp + "0400480069", kControlOk + Code(shown + "00480069")},
        {from + "F0" + stamp + "02C834", kControlOk + Code(shown + "Hi")},  // a message class
        {from + "F4" + stamp + "03010203", kControlOk + Code(shown + "010203")},
        {from + "08" + stamp + "02D800", kControlOk + Code(shown + "D800")},  // UCS2 as it came
        // The extension table behind the escape; a septet it lacks shows as
        // in the default alphabet, and an escape at the end as a space. IRA
        // has no euro sign.
        {from + "00" + stamp + "05C14D79C303", kControlOk + Code(shown + "A?[")},
        {from + "00" + stamp + "029B20", kControlOk + Code(shown + "A")},
        {from + "00" + stamp + "02C10D", kControlOk + Code(shown + "A ")},
        // A semi-octet of the time stamp that is no decimal digit still shows
        // as one, its value less ten: the year's F and A.
        {from + "00" + "AF909291959488" + "02C834",
         kControlOk + Code("+CMT: \"1234\",,\"50/09/29,19:59:49-08\"\r\nHi")},
        {header_from + "00" + stamp + "0F0500030102019069101D5D969701",
         kControlOk + Code(shown + "0500030102019069101D5D969701")},
        {header_from + "04" + stamp + "06050003010201", kControlOk + Code(shown + "050003010201")},
        {header_from + "04" + stamp + "03050102", refused},        // a header past the user data
        {header_from + "00" + stamp + "06050003010201", refused},  // a header past the septets
        {from + "00" + stamp + "02C83400", refused},               // more octets than the length holds
        // Cut short in the originator's type, in its digits, before the data
        // coding scheme and in the time stamp.
        {"00" "04" "04", refused},
        {"00" "04" "0481" "21", refused},
        {from, refused},
        {from + "00" + stamp.substr(0, 12), refused},
        {from + "00" + stamp, refused},  // no user data length
        {"00", refused},
    };
    FamilyCase deliveries{"DeliveredPdus", {{"AT+CMGF=1;+CNMI=2,2", kOk}}};
    for (const auto &row : delivered) deliveries.exchanges.push_back({"!sms pdu " + row.pdu, row.answer});
    cases.push_back(deliveries);

    // SMS-SUBMITs typed in PDU mode: their validity period of each format,
    // and their parts that must fit. One with a user data header to the
    // modem's own number comes back with its text alone.
    const std::string to_other = "0B915155001011F1";
    const std::string to_self = "0B915155210300F0";
    const std::string back = "+CMGR: \"REC UNREAD\",\"+15551230000\",,\"26/12/22,12:00:00+00\"\r\n";
    FamilyCase submits{"TypedSubmits", {{"AT+CNMI=2,1", kOk}}};
    const struct {
        std::string pdu;
        std::string answer;
    } typed[] = {
        {"0001" "00" + to_other + "0000" "05C8329BFD06", "\r\n+CMGS: 0\r\n" + kOk},           // no validity period
        {"0019" "00" + to_other + "0000" "62212221000000" "05C8329BFD06", "\r\n+CMGS: 1\r\n" + kOk},  // absolute
        {"0009" "00" + to_other + "0000" "01000000000000" "05C8329BFD06", "\r\n+CMGS: 2\r\n" + kOk},  // enhanced
        {"0012" "00" + to_other + "0000AA05C8329BFD06", Cms(304)},  // an SMS-COMMAND
        {"0001" "00" "2000" "0141", Cms(304)},                      // an address past the end
        {"0011" "00" + to_other + "0000AA04C8329BFD06", Cms(304)},  // more octets than the length holds
        {"0051" "00" + to_other + "0000AA0100", Cms(304)},          // no room for the header
        {"00zz", Cms(304)},                                         // no hexadecimal
        {"0011" "00" + to_other + "0000AA05C8:29BFD06", Cms(304)},  // ':' stands behind '9', no digit
        {"0051" "00" + to_self + "0000AA0F0500030102019069101D5D969701",
         "\r\n+CMGS: 3\r\n" + kOk + Code("+CMTI: \"SM\",2")},
        {"0051" "00" + to_self + "0008AA0A05000301020100480069", "\r\n+CMGS: 4\r\n" + kOk + Code("+CMTI: \"SM\",3")},
        // An empty header, and a header alone.
        {"0051" "00" + to_self + "0000AA040000320D", "\r\n+CMGS: 5\r\n" + kOk + Code("+CMTI: \"SM\",4")},
        {"0051" "00" + to_self + "0000AA0705000301020100", "\r\n+CMGS: 6\r\n" + kOk + Code("+CMTI: \"SM\",5")},
        // Hexadecimal in small letters.
        {"0011000b915155210300f00000aa05c8329bfd06", "\r\n+CMGS: 7\r\n" + kOk + Code("+CMTI: \"SM\",6")},
    };
    for (const auto &row : typed) {
        for (const Exchange &exchange : Sent(row.pdu, row.answer)) submits.exchanges.push_back(exchange);
    }
    submits.exchanges.push_back({"AT+CMGF=1;+CMGR=2;+CMGR=3;+CMGR=4;+CMGR=5;+CMGR=6",
                                 Info({back + "Hi there", back + "Hi", back + "Hi", back, back + "Hello"})});
    cases.push_back(submits);

    // The originator of a message the network brings, as its PDU has it: a
    // number, international or not, with '*' and '#', or a name.
    const struct {
        std::string originator;
        std::string address;
    } originators[] = {
        {"+1", "0191F1"}, {"*1#", "03811AFB"}, {"1234", "04812143"}, {"+", "02D02B"},
        {"Abcd", "07D041F1980C"}, {"Abcdefghijk", "14D041F1985C369FD169F51A"},
    };
    FamilyCase senders{"Originators", {{"AT+CNMI=2,2", kOk}}};
    for (const auto &row : originators) {
        const std::string pdu = "07915155000000F0" "04" + row.address + "0000" "62212221000000" "0178";
        senders.exchanges.push_back({"!sms send " + row.originator + " x",
                                     kControlOk + Code("+CMT: ," + std::to_string(12 + row.address.size() / 2) + "\r\n" + pdu)});
    }
    senders.exchanges.push_back({"!sms send \xD0\x96 x",
                                 "KO: not a number or name of 11 GSM characters, or a text longer than one message: "
                                 "\\xD0\\x96\r\n"});
    cases.push_back(senders);

    // A UCS2 text to the modem's own number comes back in the GSM alphabet
    // when that holds it, else in UCS2: characters of one to four octets
    // of UTF-8, a surrogate pair, lone surrogates replaced.
    const std::string back_from_self = "07915155000000F0" "04" "0B915155210300F0" "00";
    const struct {
        std::string ucs2;       // its length, then the text
        std::string user_data;  // the coding scheme, the time stamp, the length and the data
    } round_trips[] = {
        {"0A" "0041041620ACD83DDE00", "08" "62212221000000" "0A" "0041041620ACD83DDE00"},
        {"06" "D8000041DC00", "08" "62212221000000" "06" "FFFD0041FFFD"},
        {"06" "004120AC005B", "00" "62212221000000" "05" "C14D79C303"},
        {"02" "00A0", "08" "62212221000000" "02" "00A0"},  // no escape, though the escape's place holds it
        // The bounds of each length of UTF-8 and of the surrogates.
        {"04" "00800800", "08" "62212221000000" "04" "00800800"},
        {"04" "D800DC00", "08" "62212221000000" "04" "D800DC00"},
        {"04" "DBFFDFFF", "08" "62212221000000" "04" "DBFFDFFF"},
        {"06" "D83DDE000041", "08" "62212221000000" "06" "D83DDE000041"},  // a character behind a pair
        {"04" "DC00DC00", "08" "62212221000000" "04" "FFFDFFFD"},
        {"04" "D800E000", "08" "62212221000000" "04" "FFFDE000"},
    };
    // A text the control channel gives in UTF-8 goes into the GSM alphabet,
    // its extension table too, or else into UCS2, what is no UTF-8 replaced.
    const struct {
        std::string utf8;
        std::string shown;
    } control_texts[] = {
        {"^{}\\[~]|", "^{}\\[~]|"},
        {"@\xC3\xA0", "@?"},  // the first and the last of the GSM alphabet; IRA has no a grave
        {"\xD0\x96", "0416"},
        {"\xE4\xBD\xA0", "4F60"},
        {"\xF0\x9F\x98\x80", "D83DDE00"},
        {"\xFF", "FFFD"},
        {"\x80", "FFFD"},
        {"\xD0" "A", "FFFD0041"},      // no continuation behind the first octet
        {"A\xE4\xBD", "0041FFFDFFFD"},  // cut short
    };
    FamilyCase texts{"ControlTexts", {{"AT+CMGF=1;+CNMI=2,2", kOk}}};
    for (const auto &row : control_texts) {
        texts.exchanges.push_back({"!sms send 1234 " + row.utf8,
                                   kControlOk + Code("+CMT: \"1234\",,\"26/12/22,12:00:00+00\"\r\n" + row.shown)});
    }
    cases.push_back(texts);

    FamilyCase trips{"TextRoundTrips", {{"AT+CNMI=2,1", kOk}}};
    int index = 2;
    for (const auto &row : round_trips) {
        for (const Exchange &exchange :
             Sent("0011" "00" + to_self + "0008AA" + row.ucs2,
                  "\r\n+CMGS: " + std::to_string(index - 2) + "\r\n" + kOk + Code("+CMTI: \"SM\"," + std::to_string(index)))) {
            trips.exchanges.push_back(exchange);
        }
        const std::string pdu = back_from_self + row.user_data;
        trips.exchanges.push_back({"AT+CMGR=" + std::to_string(index),
                                   Info({"+CMGR: 0,," + std::to_string(pdu.size() / 2 - 8) + "\r\n" + pdu})});
        index++;
    }
    cases.push_back(trips);

    // A message holds 160 characters of the GSM alphabet or 70 of UCS2; a
    // validity period other than a relative one is left out of the PDU.
    std::string seventy_ucs2;
    for (int i = 0; i < 70; i++) seventy_ucs2 += "0041";
    cases.push_back({"TextModeLimits",
                     {{"AT+CMGF=1;+CMGW=\"5\"", kPrompt},
                      {std::string(160, 'a') + "\x1a", Info({"+CMGW: 2"})},
                      {"AT+CSMP=17,167,0,8;+CMGW=\"5\"", kPrompt},
                      {seventy_ucs2 + "\x1a", Info({"+CMGW: 3"})},
                      {"AT+CMGW=\"5\"", kPrompt},
                      {seventy_ucs2 + "0041\x1a", Cms(305)},
                      {"AT+CSMP=25,167,0,0;+CMGW=\"5\"", kPrompt},
                      {"x\x1a", Info({"+CMGW: 4"})},
                      {"AT+CMGF=0;+CMGR=4", Info({"+CMGR: 2,,9\r\n0001000181F500000178"})}}});
    return cases;
}

}  // namespace modem_test
