// SNMP responses as the device status query and the network discovery read them: the one
// response reader, the device-ID value and its "STS:" status block, and the sysObjectID match.
#include <printstatus/DeviceStatus.h>
#include <scandiscovery/NetworkDiscovery.h>
#include <snmp/Message.h>

#include <cstdint>
#include <string>

// Where the reader's sum goes, so that the compiler keeps every read of the bindings.
volatile unsigned g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace snmp = velmora::snmp;
    // The reader itself, every PDU tag any caller accepts, every output and each byte of each
    // binding touched (the sanitizers watch the views).
    int version = 0, requestId = 0, errorStatus = 0, errorIndex = 0;
    std::string community;
    unsigned sum = 0;
    snmp::parseGetResponse(
        data, size, {snmp::tag::GetResponse, snmp::tag::GetRequest, snmp::tag::SetRequest}, &version,
        &community, &requestId, &errorStatus, &errorIndex,
        [&sum](const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* value, size_t valueLength) {
            for (size_t i = 0; i < oidLength; ++i)
                sum += oid[i];
            for (size_t i = 0; i < valueLength; ++i)
                sum += value[i];
            sum += type;
        });

    // The status query: the device ID out of the reply, then the status block out of the ID.
    std::string deviceId;
    velmora::printstatus::parseGetResponse(
        data, size, nullptr, nullptr, nullptr, nullptr, nullptr,
        [&](const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* value, size_t valueLength) {
            return velmora::printstatus::outputDeviceIdValue(deviceId, oid, oidLength, type, value, valueLength);
        });
    uint8_t status[108];
    velmora::printstatus::DecodStatusFromDeviceID(deviceId.c_str(), status);
    // The status block may also come in a device ID read elsewhere (USB, side channel).
    std::string asText(reinterpret_cast<const char*>(data), size);
    velmora::printstatus::DeviceStatusBlock block;
    velmora::printstatus::DecodStatusFromDeviceID(asText, block);

    // The discovery: the match against the model.
    velmora::scan::CNetIO io;
    io.InitTargetOID(velmora::scan::oidSNMP, "1.3.6.1.4.1.48621.1.9");
    io.parseForOID(data, size);
    g_sink = sum;
    return 0;
}
