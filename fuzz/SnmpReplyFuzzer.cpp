// SNMP responses as the device status query and the network discovery read them: the message
// codec, the device-ID value and its "STS:" status block, and the sysObjectID match.
#include <printstatus/DeviceStatus.h>
#include <scandiscovery/NetworkDiscovery.h>
#include <snmp/Message.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::snmp::Message message;
    velmora::snmp::parseMessage(velmora::snmp::ByteView(data, size), message,
                                {velmora::snmp::tag::GetResponse, velmora::snmp::tag::GetRequest});

    // The status query: the device ID out of the reply, then the status block out of the ID.
    std::string deviceId;
    int version = 0, requestId = 0, errorStatus = 0, errorIndex = 0;
    std::string community;
    velmora::printstatus::parseGetResponse(
        data, size, &version, &community, &requestId, &errorStatus, &errorIndex,
        [&](const uint8_t* oid, size_t oidLength, uint8_t type, const uint8_t* value, size_t valueLength) {
            return velmora::printstatus::outputDeviceIdValue(deviceId, oid, oidLength, type, value, valueLength);
        });
    uint8_t status[108];
    velmora::printstatus::DecodStatusFromDeviceID(deviceId.c_str(), status);
    // The status block may also come in a device ID read elsewhere (USB, side channel).
    std::string asText(reinterpret_cast<const char*>(data), size);
    velmora::printstatus::DeviceStatusBlock block;
    velmora::printstatus::DecodStatusFromDeviceID(asText, block);

    // The discovery: its own reading of the response and the match against the model.
    velmora::scan::parseGetResponse(data, size, &version, &community, &requestId, &errorStatus, &errorIndex,
                                    [](const uint8_t*, size_t, uint8_t, const uint8_t*, size_t) {});
    velmora::scan::CNetIO io;
    io.InitTargetOID(velmora::scan::oidSNMP, "1.3.6.1.4.1.48621.1.9");
    io.parseForOID(data, size);
    return 0;
}
