#!/usr/bin/env python3
"""Independent wire peer for the platform's Slice types.

A stock Ice for Python client, with Slice copies in which strings are sequence<short>
(made from the real files by slicecopy at test time), exchanges values with a C++
servant (qsmwirepeer_servant). The servant reads each value with the C++ mapping and
writes it back; both byte strings must be equal, and the value the client reads back
must equal the one it sent.

Usage: qsmwirepeer_test.py --servant PATH --source REPO_ROOT [unittest options]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import slicecopy  # noqa: E402
import Ice  # noqa: E402

ARGS = None
STATE = {}


def qs(text):
    """A Python str as the UTF-16 code units of a QString."""
    raw = text.encode('utf-16-le')
    return list(struct.unpack('<%dh' % (len(raw) // 2), raw))


def text_of(units):
    units = list(units or [])
    return struct.pack('<%dh' % len(units), *units).decode('utf-16-le')


def quuid(text):
    import Rimefold
    u = uuid.UUID(text)
    signed = lambda v, bits: v - (1 << bits) if v >= 1 << (bits - 1) else v
    return Rimefold.Uuid(signed(u.time_low, 32), signed(u.time_mid, 16), signed(u.time_hi_version, 16),
                         int.from_bytes(u.bytes[8:], 'little', signed=True))


def uuid_key(text):
    import Rimefold
    u = quuid(text)
    return Rimefold.UuidKey(u.data1, u.data2, u.data3, u.data4)


def _empty(v):
    return v is None or (isinstance(v, (list, tuple, bytes, dict)) and len(v) == 0)


def same(a, b, path='value', seen=None):
    """Deep equality that follows class instances; returns a difference or None."""
    seen = seen if seen is not None else set()
    if _empty(a) and _empty(b):
        return None
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        if len(a) != len(b):
            return '%s: %d elements, not %d' % (path, len(b), len(a))
        for k, (x, y) in enumerate(zip(a, b)):
            d = same(x, y, '%s[%d]' % (path, k), seen)
            if d:
                return d
        return None
    if isinstance(a, dict) and isinstance(b, dict):
        if list(a.keys()) != list(b.keys()):
            return '%s: keys %r, not %r' % (path, list(b.keys()), list(a.keys()))
        for k in a:
            d = same(a[k], b[k], '%s[%r]' % (path, k), seen)
            if d:
                return d
        return None
    numbers = (int, float)
    if isinstance(a, numbers) and isinstance(b, numbers) and not isinstance(a, bool):
        return None if a == b else '%s: %r, not %r' % (path, b, a)
    if type(a) is not type(b):
        return '%s: %s, not %s' % (path, type(b).__name__, type(a).__name__)
    if hasattr(a, '__dict__') and not isinstance(a, Ice.EnumBase):
        if (id(a), id(b)) in seen:
            return None
        seen.add((id(a), id(b)))
        for name in a.__dict__:
            d = same(getattr(a, name), getattr(b, name), '%s.%s' % (path, name), seen)
            if d:
                return d
        return None
    return None if a == b else '%s: %r, not %r' % (path, b, a)


def setUpModule():
    tmp = tempfile.mkdtemp(prefix='qsmwirepeer-')
    STATE['tmp'] = tmp
    # This peer knows no base UUID of domain entries: it must skip one that arrives.
    slicecopy.copy_tree(ARGS.source, tmp, ['rimefold', 'strovex', 'common'],
                        drop_members={os.path.join('common', 'slice', 'entries', 'domainentry.ice'):
                                      ['baseUuid']})
    Ice.loadSlice('', ['--all', '-I' + tmp, '-I' + Ice.getSliceDir(),
                       os.path.join(tmp, 'common', 'tests', 'qsmwirepeer.ice'),
                       os.path.join(tmp, 'common', 'slice', 'services', 'customresourcemanager.ice')])

    servant = subprocess.Popen([ARGS.servant], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    STATE['servant'] = servant
    proxies = {}
    for line in servant.stdout:
        line = line.strip()
        if line == 'ready':
            break
        name, _, proxy = line.partition(' ')
        proxies[name] = proxy
    else:
        raise RuntimeError('the C++ servant ended before it was ready')

    data = Ice.InitializationData()
    data.properties = Ice.createProperties()
    data.properties.setProperty('Ice.Warn.Connections', '0')
    communicator = Ice.initialize(data)
    STATE['communicator'] = communicator

    import QsmWireTest
    import Qsm
    STATE['peer'] = QsmWireTest.PeerPrx.uncheckedCast(communicator.stringToProxy(proxies['peer']))
    STATE['resources'] = Qsm.CustomResourceManagerPrx.uncheckedCast(
        communicator.stringToProxy(proxies['resources']))


def tearDownModule():
    try:
        if 'peer' in STATE:
            STATE['peer'].shutdown()
    except Ice.Exception:
        pass
    if 'communicator' in STATE:
        STATE['communicator'].destroy()
    servant = STATE.get('servant')
    if servant:
        servant.stdin.close()
        try:
            servant.wait(timeout=30)
        except subprocess.TimeoutExpired:
            servant.kill()
            servant.wait()
    shutil.rmtree(STATE.get('tmp', ''), ignore_errors=True)


class WirePeer(unittest.TestCase):

    def echo(self, operation, value):
        back = getattr(STATE['peer'], operation)(value)
        self.assertTrue(STATE['peer'].lastMatched(), '%s: the C++ bytes differ from ours' % operation)
        difference = same(value, back)
        self.assertIsNone(difference, '%s: %s' % (operation, difference))
        return back

    def test_structures(self):
        import Qsm
        import Strovex
        self.echo('echoDisk', Qsm.Disk(qs('file'), qs('disk'), qs('default_disk'), qs('sda'), qs('sata'),
                                       qs('qemu'), qs('qcow2'), True, 10, -1))
        self.echo('echoDisk', Qsm.Disk())
        self.echo('echoSnapshot', Qsm.Snapshot(qs('s1'), qs('1700000000'), qs('before update'), qs(''),
                                               [Strovex.StringStringMapKV(qs('a'), qs('1')),
                                                Strovex.StringStringMapKV(qs('b'), qs('2'))], []))
        self.echo('echoPcapInfo', Qsm.PcapInfo(qs('/captures/1.pcap'), -1, 0, 100, 7, 1 << 33,
                                               1700000000000, -1, qs('tcp port 443')))
        self.echo('echoMemoryDumpInfo', Qsm.MemoryDumpInfo(qs('vm-1.core'), qs('crash'), 5, -1, False))
        self.echo('echoDisplayRecordInfo', Qsm.DisplayRecordInfo(qs('rec.mp4'), 1, 2, 3, True))
        import QsmNode
        self.echo('echoResourceInfo', QsmNode.ResourceInfo(
            Qsm.Resource(16, 16384), Qsm.Resource(2, 2048),
            [QsmNode.StringStringHashKV(qs('eth1'), qs('enp3s0'))], 4))
        self.echo('echoPlatforms', [Qsm.PlatformInfoMapKV(qs('HybridNetcard'), Qsm.PlatformInfo(qs('HybridNetcard'), True, qs(''))),
                                    Qsm.PlatformInfoMapKV(qs('WifiAP'), Qsm.PlatformInfo(qs('WifiAP'), False, qs('no radio')))])

    def test_text_outside_the_basic_plane(self):
        import Qsm
        name = 'gr\u00fc\u00dfe \U0001F600'
        units = qs(name)
        self.assertEqual(len(units), 8)  # the emoji takes two code units
        back = self.echo('echoPcapInfo', Qsm.PcapInfo(units, 0, 0, 0, 0, 0, 0, 0, qs('')))
        self.assertEqual(text_of(back.path), name)

    def test_entries_keep_their_classes(self):
        import Qsm
        domain = Qsm.DomainEntry()
        domain.id = 1 << 40  # ids are 64-bit all the way
        domain.shortName = qs('vm')
        domain.tagList = [qs('a'), qs('b')]
        domain.uuid = quuid('00112233-4455-6677-8899-aabbccddeeff')
        domain.type = qs('kvm')
        domain.memory = 1048576
        domain.disks = [Qsm.Disk(qs('file'), qs('disk'), qs('d'), qs('sda'), qs('sata'), qs('qemu'),
                                 qs('qcow2'), True, 10, -1)]
        domain.clock = Qsm.Clock(Qsm.ClockType.Offset, Qsm.ClockBasis.Localtime, -3600)
        domain.inputs = [Qsm.Input(qs('tablet'), qs('usb'))]
        domain.diffUuids = [quuid('a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6')]
        domain.bootOrder = [qs('sda'), qs('eth0')]
        domain.netcards = {0: Qsm.Netcard(0, qs('52:54:00:00:00:01'), qs('eth0'), qs(''), qs('e1000'), qs(''), True),
                           1: Qsm.Netcard(1, qs(''), qs('eth1'), qs('x'), qs(''), qs(''), False)}
        domain.auxValue = -1
        domain.status = Qsm.EntityEntryStatus.EntryStatusUnavailable
        self.echo('echoItem', domain)
        self.assertFalse(STATE['peer'].lastHadBaseUuid())

        switch = Qsm.SwitchEntry()
        switch.type = Qsm.SwitchType.StandardSwitch
        switch.ports = 16
        switch.vlan = {0: Qsm.Vlan(0, {0: Qsm.PortTag.Untagged, 5: Qsm.PortTag.Tagged}, qs('default'), qs('')),
                       10: Qsm.Vlan(10, {}, qs(''), qs(''))}
        switch.portMirroring = -1
        wifi = Qsm.WifiAPEntry()
        wifi.ssid = qs('lab')
        wifi.authentificationType = Qsm.AuthTypeEnum.WPA12
        wifi.channel = 11
        wire = Qsm.WireEntry()
        wire.lossLR, wire.delayRL, wire.mtuRL = 1, 2, 2147483647
        hybrid = Qsm.HybridNetcardEntry()
        hybrid.nodeName, hybrid.plugIndex = qs('node1'), qs('2')
        gate = Qsm.TopologyGateEntry()
        gate.networkName = qs('lan')
        folder = Qsm.Folder()
        folder.parentID = 3
        for value in (switch, wifi, wire, hybrid, gate, Qsm.DiodeEntry(), folder, Qsm.MachineEntry()):
            with self.subTest(value=type(value).__name__):
                back = self.echo('echoItem', value)
                self.assertIs(type(back), type(value))

    def test_topology_entry_shares_instances(self):
        import Qsm
        domain = Qsm.DomainEntry()
        domain.shortName = qs('shared')
        wire = Qsm.WireEntry()
        topology = Qsm.TopologyEntry()
        topology.entityEntries = {-3: domain, 7: None, 20: domain}
        topology.wireEntries = {1: wire}
        topology.pcapInfos = {4: []}
        topology.memoryDumpInfos = {1: [Qsm.MemoryDumpInfo(qs('d.core'), qs('n'), 1, 2, True)]}
        topology.displayRecordInfos = {}
        topology.topologyLinks = [Qsm.TopologyLink(None, qs('9:0'), qs('1:0'))]
        topology.isPersistent = True
        topology.status = Qsm.TopologyEntryStatus.Cloning
        back = self.echo('echoItem', topology)
        self.assertIs(back.entityEntries[-3], back.entityEntries[20])
        self.assertIsInstance(back.entityEntries[20], Qsm.DomainEntry)
        self.assertIsNone(back.entityEntries[7])

    def test_descriptors_importables_properties_and_monitoring(self):
        import Qsm
        import Strovex
        archive = Qsm.ArchiveDescriptor()
        archive.name = qs('Topology-x')
        archive.creationDate = 1700000000000
        archive.folders = [Qsm.FolderDescriptor(qs('f'), qs(''), qs(''), [qs('t')], 4, 0)]
        archive.entities = [Qsm.EntityDescriptor(qs('::Qsm::DomainEntry'), qs('vm'), qs(''), qs(''), qs('/p'),
                                                 quuid('a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6'), Qsm.FileType.TAR,
                                                 qs('a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6.tar.gz'), [], 4, qs('logo.png'))]
        archive.baseUuids = {uuid_key('a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6'):
                             uuid_key('00112233-4455-6677-8899-aabbccddeeff')}
        archive.topologies = [Qsm.TopologyDescriptor(qs('t'), qs(''), qs(''), qs(''), quuid('00000000-0000-0000-0000-000000000001'),
                                                     [], [qs('a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6')])]
        archive.customResources = [qs('logo.png')]
        self.echo('echoArchiveDescriptor', archive)

        ovf = Qsm.ImportableOvfEntry()
        ovf.path, ovf.size, ovf.fileType = qs('/imports/vm.ova'), 1 << 20, Qsm.FileType.TAR
        ovf.entry = Qsm.DomainEntry()
        back = self.echo('echoImportable', ovf)
        self.assertIsInstance(back.entry, Qsm.DomainEntry)
        packed = Qsm.ImportableArchive()
        packed.fileType = Qsm.FileType.FOLDER
        packed.descriptor = archive
        self.echo('echoImportable', packed)

        props = Qsm.DomainEntryProperties()
        props.netcardMaxCount = 4
        props.netcardModels = [qs('e1000'), qs('virtio')]
        props.archs = [qs('x86_64')]
        props.textMap = [Strovex.StringStringMapKV(qs('k'), qs('v'))]
        props.usbControllerTypes = [qs('USB 1'), qs('USB 2'), qs('USB 3')]
        switch_props = Qsm.SwitchEntryProperties()
        switch_props.supportedImplementation = {Qsm.SwitchType.OvsSwitch: qs('Open vSwitch'),
                                                Qsm.SwitchType.StandardSwitch: qs('Standard')}
        switch_props.flag2 = True
        for value in (props, switch_props, Qsm.WireEntryProperties(), Qsm.EntityEntryProperties(),
                      Qsm.EntryProperties()):
            with self.subTest(value=type(value).__name__):
                self.assertIs(type(self.echo('echoProperties', value)), type(value))

        sample = Qsm.DomainMonitoringData()
        sample.cpuUsage = 12.5
        sample.networkDataMap = [Qsm.NetworkMonitoringDataMapKV(qs('eth0'), Qsm.NetworkMonitoringData(1, 2, 3, 4))]
        sample.diskDataMap = [Qsm.IOMonitoringDataMapKV(qs('vda'), Qsm.IOMonitoringData(5, 6, 7, 8))]
        plain = Qsm.EntityMonitoringData()
        plain.value = -9
        back = self.echo('echoMonitorData', {1: sample, 2: plain})
        self.assertIs(type(back[1]), Qsm.DomainMonitoringData)
        self.assertIs(type(back[2]), Qsm.EntityMonitoringData)

    def test_member_names_and_orders(self):
        """What a peer generated from our Slice calls each member, in wire order."""
        import inspect
        import Qsm

        def fields(cls):
            return [p for p in inspect.signature(cls.__init__).parameters if p != 'self']

        # A class lists only its own members; this peer's copy of the domain entry has no
        # base UUID (see setUpModule).
        table = [
            ('DomainEntry', ['type', 'operatingSystem', 'memory', 'vCpu', 'efi', 'pae', 'acpi', 'apic', 'vt',
                             'mimicCPU', 'allowSuspend', 'immutable', 'disks', 'cdroms', 'sharedFolder',
                             'clock', 'graphics', 'inputs', 'video', 'snapshotList', 'currentSnapshotName',
                             'nodeKey', 'diffUuids', 'usbRedirectionCount', 'usbControllerType',
                             'serialAMEnabled', 'consoleCount', 'bootMenu', 'bootOrder',
                             'spiceChannelEnabled', 'hyperVEnlightenments', 'displayRecordEnabled']),
            ('OperatingSystem', ['type', 'arch', 'machine', 'kernel', 'initrd', 'cmdLine']),
            ('Clock', ['type', 'basis', 'seconds']),
            ('Graphics', ['keymap']),
            ('Video', ['modelType']),
            ('Input', ['type', 'bus']),
            ('Disk', ['type', 'device', 'source', 'target', 'bus', 'driverName', 'format', 'connected', 'size',
                      'virtualSize']),
            ('Snapshot', ['name', 'creationDate', 'description', 'parentName', 'properties', 'extraProperties']),
            ('TopologyEntry', ['entityEntries', 'wireEntries', 'pcapInfos', 'memoryDumpInfos',
                               'displayRecordInfos', 'topologyLinks', 'isPersistent', 'status']),
            ('PcapInfo', ['path', 'interface', 'timeLimit', 'packetLimit', 'packetNumber', 'size',
                          'startDateTime', 'endDateTime', 'filters']),
            ('MemoryDumpInfo', ['fileName', 'name', 'date', 'size', 'finished']),
            ('DisplayRecordInfo', ['name', 'startDate', 'endDate', 'size', 'flag']),
            ('Folder', []),
            ('SwitchEntry', ['type', 'ports', 'isHub', 'vlan', 'stpEnabled', 'portMirroring']),
            ('Vlan', ['id', 'ports', 'name', 'description']),
            ('WireEntry', ['lossLR', 'delayLR', 'dupLR', 'bandwidthLR', 'mtuLR', 'lossRL', 'delayRL', 'dupRL',
                           'bandwidthRL', 'mtuRL']),
            ('HybridNetcardEntry', ['nodeName', 'plugIndex']),
            ('WifiAPEntry', ['macAddress', 'ssid', 'authentificationType', 'password', 'channel', 'isHidden']),
            ('TopologyGateEntry', ['networkName']),
            ('DiodeEntry', []),
            ('Netcard', ['index', 'macAddress', 'name', 'text', 'model', 'description', 'immutable']),
            ('MachineEntry', ['netcards', 'auxValue']),
            ('EntryProperties', []),
            ('EntityEntryProperties', []),
            ('MachineEntryProperties', ['netcardMaxCount', 'netcardModels']),
            ('DomainEntryProperties', ['value1', 'memoryMax', 'archs', 'flag1', 'keymaps', 'flag2', 'diskBuses',
                                       'cdromBuses', 'textMap', 'value2', 'cdromMaxCount', 'usbControllerTypes',
                                       'videoModelTypes', 'consoleMaxCount', 'inputTypes', 'inputBuses',
                                       'machines']),
            ('SwitchEntryProperties', ['supportedImplementation', 'flag1', 'flag2', 'flag3']),
            ('WireEntryProperties', []),
            ('FolderDescriptor', ['shortName', 'longName', 'description', 'tags', 'id', 'parentId']),
            ('EntityDescriptor', ['typeId', 'shortName', 'longName', 'description', 'path', 'uuid', 'fileType',
                                  'fileLocation', 'tags', 'parentId', 'customGraphic']),
            ('TopologyDescriptor', ['shortName', 'longName', 'description', 'path', 'uuid', 'tags',
                                    'entityUuids']),
            ('ArchiveDescriptor', ['name', 'creationDate', 'folders', 'entities', 'baseUuids', 'topologies',
                                   'customResources']),
            ('EntityEntryDescriptor', ['descriptor']),
            ('Importable', ['path', 'size', 'fileType']),
            ('ImportableEntry', ['entry']),
            ('ImportableArchive', ['descriptor']),
            ('ImportableOvfEntry', []),
            ('MonitoringData', []),
            ('EntityMonitoringData', ['value']),
            ('DomainMonitoringData', ['hostCpuUsage', 'cpuUsage', 'allocatedMemory', 'usedMemory',
                                      'availableMemory', 'networkDataMap', 'diskDataMap']),
            ('NetworkMonitoringData', ['inputRate', 'outputRate', 'received', 'transmitted']),
            ('IOMonitoringData', ['readRate', 'writeRate', 'readTotal', 'writeTotal']),
        ]
        for name, members in table:
            with self.subTest(name):
                cls = getattr(Qsm, name)
                own = fields(cls)
                if issubclass(cls, Ice.Value):
                    self.assertEqual(cls.ice_staticId(), '::Qsm::' + name)
                    base = cls.__bases__[0]
                    if base is not Ice.Value:
                        inherited = fields(base)
                        self.assertEqual(own[:len(inherited)], inherited)
                        own = own[len(inherited):]
                self.assertEqual(own, members)

    def test_unknown_optional_member_is_skipped(self):
        clone = STATE['peer'].makeLinkedClone()
        self.assertEqual(text_of(clone.shortName), 'linked clone')
        self.assertEqual(clone.consoleCount, 3)
        self.assertEqual(text_of(clone.netcards[0].macAddress), '52:54:00:12:34:56')
        self.assertFalse(hasattr(clone, 'baseUuid'))

    def test_errors(self):
        import Qsm
        with self.assertRaises(Qsm.RightError) as caught:
            STATE['resources'].getResourceProxy(qs('right'), Qsm.ResourceProxyType.Upload)
        self.assertEqual(text_of(caught.exception.reason), 'no right')
        # A subclass that only the C++ side knows arrives as the nearest known base.
        with self.assertRaises(Qsm.RightError) as caught:
            STATE['resources'].getResourceProxy(qs('hidden'), Qsm.ResourceProxyType.Download)
        self.assertIs(type(caught.exception), Qsm.RightError)
        self.assertEqual(text_of(caught.exception.reason), 'hidden reason')
        self.assertIsNone(STATE['resources'].getResourceProxy(qs('other'), Qsm.ResourceProxyType.Delete))
        self.assertEqual([text_of(k) for k in STATE['resources'].getResourceKeys()], ['a.png', 'b.svg'])

    def test_enumerator_out_of_range_is_refused_by_the_servant(self):
        body = bytes([1]) + 'k'.encode('utf-16-le') + bytes([3])
        params = struct.pack('<iBB', 6 + len(body), 1, 1) + body
        with self.assertRaises(Ice.UnknownLocalException) as caught:
            STATE['resources'].ice_invoke('getResourceProxy', Ice.OperationMode.Normal, params)
        self.assertIn('enumerator out of range', caught.exception.unknown)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--servant', required=True)
    parser.add_argument('--source', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
