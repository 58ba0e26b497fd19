// A third-party OPC UA client for the gateway's tests: node-opcua's client,
// driven by one JSON argument, printing one JSON line per step.
//
//   node opcua_client.js '{"url": ..., "mode": "None"|"SignAndEncrypt", "user": ..., "password": ...,
//                          "cert": PEM file, "key": PEM file, "pki": folder, "steps": [...]}'
//
// Steps: {"op": "browse", "node": "folder:Ostrel"}, {"op": "read", "tag": "[DEFAULT]X"},
// {"op": "write", "tag": ..., "value": 1.5, "type": "Double"}, and with "count": N on a read or
// write, one request naming the node N times (printing every status, or the request's error),
// {"op": "subscribe", "tag": ..., "until": value, "timeoutMs": N} (prints SUBSCRIBED once monitoring).
"use strict";
const opcua = require("node-opcua-client");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");

function out(o) { process.stdout.write(JSON.stringify(o) + "\n"); }

async function main() {
    const args = JSON.parse(process.argv[2]);
    const secure = args.mode === "SignAndEncrypt";
    const certificateManager = new OPCUACertificateManager({
        rootFolder: args.pki, automaticallyAcceptUnknownCertificate: true });
    await certificateManager.initialize();
    const client = opcua.OPCUAClient.create({
        applicationName: "OstrelTestClient",
        applicationUri: "urn:ostrel:test:node-client",
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        securityMode: secure ? opcua.MessageSecurityMode.SignAndEncrypt : opcua.MessageSecurityMode.None,
        securityPolicy: secure ? opcua.SecurityPolicy.Basic256Sha256 : opcua.SecurityPolicy.None,
        certificateFile: args.cert, privateKeyFile: args.key,
        clientCertificateManager: certificateManager,
    });
    try {
        await client.connect(args.url);
    } catch (e) {
        out({ op: "connect", ok: false, error: String(e.message || e) });
        return 2;
    }
    let session;
    try {
        const identity = args.user ? { type: opcua.UserTokenType.UserName, userName: args.user, password: args.password }
                                   : { type: opcua.UserTokenType.Anonymous };
        session = await client.createSession(identity);
    } catch (e) {
        out({ op: "session", ok: false, error: String(e.message || e) });
        await client.disconnect();
        return 3;
    }
    out({ op: "session", ok: true });
    const ns = (await session.readNamespaceArray()).indexOf("urn:ostrel:tags");
    const nodeOf = (text) => opcua.coerceNodeId(`ns=${ns};s=${text}`);
    for (const step of args.steps || []) {
        if (step.op === "browse") {
            const r = await session.browse(nodeOf(step.node));
            out({ op: "browse", node: step.node, names: r.references.map((x) => x.browseName.name).sort() });
        } else if (step.op === "read" && step.count) {
            const one = { nodeId: nodeOf("tag:" + step.tag), attributeId: opcua.AttributeIds.Value };
            try {
                const dvs = await session.read(Array(step.count).fill(one));
                out({ op: "read", tag: step.tag, statuses: dvs.map((dv) => dv.statusCode.value) });
            } catch (e) {
                out({ op: "read", tag: step.tag, error: String(e.message || e) });
            }
        } else if (step.op === "read") {
            const dv = await session.read({ nodeId: nodeOf("tag:" + step.tag), attributeId: opcua.AttributeIds.Value });
            out({ op: "read", tag: step.tag, status: dv.statusCode.value,
                  value: dv.value && dv.value.value !== undefined ? dv.value.value : null });
        } else if (step.op === "write" && step.count) {
            const one = { nodeId: nodeOf("tag:" + step.tag), attributeId: opcua.AttributeIds.Value,
                          value: { value: { dataType: opcua.DataType[step.type || "Double"], value: step.value } } };
            try {
                const statuses = await session.write(Array(step.count).fill(one));
                out({ op: "write", tag: step.tag, statuses: statuses.map((s) => s.value) });
            } catch (e) {
                out({ op: "write", tag: step.tag, error: String(e.message || e) });
            }
        } else if (step.op === "write") {
            const status = await session.write({
                nodeId: nodeOf("tag:" + step.tag), attributeId: opcua.AttributeIds.Value,
                value: { value: { dataType: opcua.DataType[step.type || "Double"], value: step.value } } });
            out({ op: "write", tag: step.tag, status: status.value });
        } else if (step.op === "subscribe") {
            const sub = opcua.ClientSubscription.create(session, {
                requestedPublishingInterval: 100, requestedLifetimeCount: 100, requestedMaxKeepAliveCount: 10,
                maxNotificationsPerPublish: 1000, publishingEnabled: true, priority: 1 });
            const item = opcua.ClientMonitoredItem.create(sub,
                { nodeId: nodeOf("tag:" + step.tag), attributeId: opcua.AttributeIds.Value },
                { samplingInterval: 100, discardOldest: true, queueSize: 10 }, opcua.TimestampsToReturn.Both);
            const seen = await new Promise((resolve) => {
                const timer = setTimeout(() => resolve(null), step.timeoutMs || 10000);
                let announced = false;
                item.on("changed", (dv) => {
                    if (!announced) { announced = true; process.stdout.write("SUBSCRIBED\n"); }
                    if (dv.value && dv.value.value === step.until) { clearTimeout(timer); resolve(dv.value.value); }
                });
            });
            out({ op: "subscribe", tag: step.tag, value: seen });
            await sub.terminate();
        }
    }
    await session.close();
    await client.disconnect();
    return 0;
}

main().then((code) => process.exit(code), (e) => { out({ op: "error", error: String(e && e.stack || e) }); process.exit(1); });
