#!/usr/bin/env python3
"""Writes the WiX source of Lumora's Windows installer for wixl (Debian's msitools).

    make_wxs.py STAGE VERSION OUT.wxs

STAGE holds the folder that is installed as Program Files\\Lumora, file for file; the files are named
relative to it, so wixl runs in STAGE. The installer also
registers the camera's media source (lumo-source.dll) the way its DllRegisterServer does, so that
removing the product removes the registration, and puts Lumora in the Start menu.
"""
import hashlib
import os
import sys
import uuid
from xml.sax.saxutils import quoteattr

# Fixed for the life of the product: Windows recognises a newer Lumora as the same product by it.
UPGRADE_CODE = "{3C7E1D52-6B0A-4F3E-9A51-2E8D4C6B7F10}"
MEDIA_SOURCE_CLSID = "{6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}"
# Component GUIDs are derived from the file's place, so that a rebuilt installer keeps them.
NAMESPACE = uuid.UUID("8f1d2c64-5a3b-4e1f-9c7d-0b6a2e4f8d31")


def ident(kind, text):
    return kind + "_" + hashlib.sha1(text.encode("utf-8")).hexdigest()[:24]


def guid(text):
    return "{" + str(uuid.uuid5(NAMESPACE, text)).upper() + "}"


def attrs(**values):
    return " ".join(f"{key}={quoteattr(str(value))}" for key, value in values.items())


def tree(stage, relative, depth, components, lines):
    folder = os.path.join(stage, relative)
    indent = "  " * depth
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        rel = os.path.join(relative, name) if relative else name
        windows_rel = rel.replace(os.sep, "\\")
        if os.path.isdir(path):
            lines.append(f"{indent}<Directory {attrs(Id=ident('d', windows_rel), Name=name)}>")
            tree(stage, rel, depth + 1, components, lines)
            lines.append(f"{indent}</Directory>")
            continue
        component = ident("c", windows_rel)
        components.append(component)
        lines.append(f"{indent}<Component {attrs(Id=component, Guid=guid(windows_rel), Win64='yes')}>")
        lines.append(f"{indent}  <File {attrs(Id=ident('f', windows_rel), Name=name, Source=rel, KeyPath='yes')}/>")
        lines.append(f"{indent}</Component>")


CPP_RUNTIME_KEY = "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64"
CPP_RUNTIME_MISSING = ("Lumora needs the Microsoft Visual C++ Redistributable for Visual Studio 2015-2022 (x64). "
                       "Install it from https://aka.ms/vs/17/release/vc_redist.x64.exe, then run this installer again.")


def main(stage, version, out):
    stage = os.path.abspath(stage)
    for needed in ("Lumora.exe", "lumo-source.dll", "lumora-engine.dll", os.path.join("assets", "branding", "icon.ico")):
        if not os.path.isfile(os.path.join(stage, needed)):
            raise SystemExit(f"make_wxs: {needed} is not in {stage}")
    components, files = [], []
    tree(stage, "", 5, components, files)
    clsid_key = f"SOFTWARE\\Classes\\CLSID\\{MEDIA_SOURCE_CLSID}"
    inproc_key = clsid_key + "\\InprocServer32"
    lumora_key = "SOFTWARE\\Orvalis\\Lumora"
    file_lines = "\n".join(files)
    component_refs = "\n".join(f'      <ComponentRef Id="{c}"/>' for c in components)
    text = f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product {attrs(Id='*', Name='Lumora', Language='1033', Version=version, Manufacturer='Orvalis', UpgradeCode=UPGRADE_CODE)}>
    <Package {attrs(InstallerVersion='500', Compressed='yes', InstallScope='perMachine',
                    Description=f'Lumora {version}', Manufacturer='Orvalis')}/>
    <Media Id="1" Cabinet="lumora.cab" EmbedCab="yes"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Lumora is already installed."/>
    <Icon {attrs(Id='LumoraIcon.ico', SourceFile=os.path.join('assets', 'branding', 'icon.ico'))}/>
    <Property Id="ARPPRODUCTICON" Value="LumoraIcon.ico"/>
    <!-- ONNX Runtime needs Microsoft's C++ runtime, which Windows does not always have; its redistributable
         says so in the registry. -->
    <Property Id="CPP_RUNTIME">
      <RegistrySearch {attrs(Id='CppRuntimeSearch', Root='HKLM', Key=CPP_RUNTIME_KEY, Name='Installed',
                             Type='raw', Win64='yes')}/>
    </Property>
    <Condition Message="{CPP_RUNTIME_MISSING}">Installed OR CPP_RUNTIME</Condition>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Lumora">
{file_lines}
          <Component {attrs(Id='MediaSourceRegistration', Guid=guid('registry:media source'), Win64='yes')}>
            <RegistryValue {attrs(Root='HKLM', Key=clsid_key, Type='string', Value='Lumora Media Source', KeyPath='yes')}/>
            <RegistryValue {attrs(Root='HKLM', Key=inproc_key, Type='string', Value='[INSTALLDIR]lumo-source.dll')}/>
            <RegistryValue {attrs(Root='HKLM', Key=inproc_key, Name='ThreadingModel', Type='string', Value='Both')}/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component {attrs(Id='StartMenuEntry', Guid=guid('start menu entry'), Win64='yes')}>
          <Shortcut {attrs(Id='LumoraShortcut', Name='Lumora', Description='Smooths the skin in your webcam picture',
                           Target='[INSTALLDIR]Lumora.exe', WorkingDirectory='INSTALLDIR', Icon='LumoraIcon.ico')}/>
          <RegistryValue {attrs(Root='HKLM', Key=lumora_key, Name='StartMenuEntry', Type='integer', Value='1', KeyPath='yes')}/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Lumora" Title="Lumora" Level="1">
{component_refs}
      <ComponentRef Id="MediaSourceRegistration"/>
      <ComponentRef Id="StartMenuEntry"/>
    </Feature>
  </Product>
</Wix>
"""
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
