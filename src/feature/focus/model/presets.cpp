#include "feature/focus/model/presets.hpp"

#include <algorithm>

#include "feature/focus/document_axis/document_axis.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

namespace {

// Executable file names, lower case, as the presets list them.
constexpr std::string_view kWork[] = {
    "code.exe", "code-insiders.exe", "vscodium.exe", "cursor.exe", "windsurf.exe", "devenv.exe",
    "sublime_text.exe", "notepad++.exe", "eclipse.exe", "idea.exe", "idea64.exe", "pycharm.exe",
    "pycharm64.exe", "webstorm.exe", "webstorm64.exe", "phpstorm.exe", "phpstorm64.exe", "clion.exe",
    "clion64.exe", "goland.exe", "goland64.exe", "rider.exe", "rider64.exe", "rubymine.exe", "rubymine64.exe",
    "datagrip.exe", "datagrip64.exe", "rustrover.exe", "rustrover64.exe", "hbuilderx.exe", "dbeaver.exe",
    "dbeaver-ce.exe", "ssms.exe", "navicat.exe", "postman.exe", "insomnia.exe", "docker desktop.exe",
    "matlab.exe", "rstudio.exe", "origin64.exe", "pbidesktop.exe", "tableau.exe", "winword.exe", "excel.exe",
    "powerpnt.exe", "msaccess.exe", "mspub.exe", "onenote.exe", "visio.exe", "winproj.exe", "wps.exe",
    "wpp.exe", "soffice.exe", "soffice.bin", "swriter.exe", "scalc.exe", "simpress.exe", "typora.exe",
    "texstudio.exe", "xmind.exe", "youdaodict.exe", "anki.exe", "indesign.exe", "afterfx.exe", "audition.exe",
    "lightroom.exe", "adobe premiere pro.exe", "figma.exe", "acad.exe", "sldworks.exe", "revit.exe",
    "sketchup.exe", "davinci resolve.exe", "drawio.exe", "unity.exe", "unrealeditor.exe", "godot.exe",
};
constexpr std::string_view kArt[] = {
    "clipstudiopaint.exe", "udmpaintpro.exe", "udmpaintex.exe", "sai.exe", "sai2.exe", "painttoolsai.exe",
    "photoshop.exe", "krita.exe", "medibangpaintpro.exe", "firealpaca.exe", "firealpacasteam.exe",
    "ibispaint.exe", "fresco.exe", "sketchbook.exe", "sketchbookpro.exe", "painter 2019 x64.exe",
    "painter 2020 x64.exe", "painter 2021 x64.exe", "painter 2022 x64.exe", "painter 2023 x64.exe",
    "painter essentials 7.exe", "painter essentials 8.exe", "artrage.exe", "rebelle.exe", "rebelle 3.exe",
    "rebelle 4.exe", "rebelle 5.exe", "rebelle 6.exe", "rebelle 7.exe", "rebelle 8.exe", "artweaver.exe",
    "corelpp.exe", "paintdotnet.exe", "mspaint.exe", "paintstudio.view.exe", "pinta.exe", "pinta.dll",
    "gimp-2.10.exe", "gimp-3.0.exe", "gimp-3.2.exe", "gimp-3.exe", "gimp.exe", "pureref.exe", "comipo.exe",
    "illustrator.exe", "inkscape.exe", "coreldrw.exe", "vectoriangiotto.exe", "aseprite.exe",
    "libresprite.exe", "pixelorama.exe", "pyxeledit.exe", "pmotion.exe", "animate.exe", "cubismeditor4.exe",
    "cubismeditor5.exe", "dragonbonespro.exe", "harmonypremium.exe", "harmonyadvanced.exe",
    "harmonyessentials.exe", "storyboardpro.exe", "moho.exe", "moho x64.exe", "anime studio pro.exe",
    "opentoonz.exe", "tahoma2d.exe", "pencil2d.exe", "synfigstudio.exe", "cartoonanimator.exe",
    "crazytalkanimator.exe", "blender.exe", "zbrush.exe", "zbrush64.exe", "zbrushcore.exe",
    "zbrushcoremini.exe", "mudbox.exe", "maya.exe", "3dsmax.exe", "cinema 4d.exe", "houdini.exe",
    "houdinifx.exe", "houdinicore.exe", "hindie.exe", "happrentice.exe", "adobe substance 3d painter.exe",
    "substance painter.exe", "adobe substance 3d designer.exe", "substance designer.exe", "3d-coatdx64c.exe",
    "3d-coatgl64c.exe", "clipstudiomodeler.exe", "vroidstudio.exe", "magicavoxel.exe", "mikumikudance.exe",
};
constexpr std::string_view kEntertainment[] = {
    "steam.exe", "steamwebhelper.exe", "wegame.exe", "wegame", "epicgameslauncher.exe", "gog galaxy.exe",
    "galaxyclient.exe", "battle.net.exe", "battlenet.exe", "eadesktop.exe", "ubisoftconnect.exe",
    "rockstar games launcher.exe", "xboxpcapp.exe", "hyp.exe", "minecraftlauncher.exe", "prismlauncher.exe",
    "plain craft launcher 2.exe", "minecraft.windows.exe", "leagueclientux.exe", "league of legends.exe",
    "valorant-win64-shipping.exe", "tfttencentclient-win64-shipping.exe", "cs2.exe", "dota2.exe",
    "overwatch.exe", "genshinimpact.exe", "yuanshen.exe", "starrail.exe", "zenlesszonezero.exe", "bh3.exe",
    "narakabladepoint.exe", "deltaforceclient-win64-shipping.exe", "b1-win64-shipping.exe",
    "marvel-win64-shipping.exe", "tslgame.exe", "r5apex.exe", "r5apex_dx12.exe", "crossfire.exe", "dnf.exe",
    "dwrg.exe", "wow.exe", "wowclassic.exe", "hearthstone.exe", "gta5.exe", "gta5_enhanced.exe",
    "eldenring.exe", "palworld-win64-shipping.exe", "bg3.exe", "bg3_dx11.exe", "cyberpunk2077.exe",
    "monsterhunterwilds.exe", "monsterhunterworld.exe", "terraria.exe", "stardew valley.exe",
    "stardew valley.dll", "stardewvalley.exe", "vlc.exe", "potplayer.exe", "potplayermini.exe",
    "potplayermini64.exe", "potplayer", "mpc-hc.exe", "mpc-hc64.exe", "mpc-be.exe", "mpc-be64.exe",
    "wmplayer.exe", "mpv.exe", "mpvnet.exe", "kodi.exe", "foobar2000.exe", "musicbee.exe", "aimp.exe",
    "aimp64.exe", "qqmusic.exe", "cloudmusic.exe", "spotify.exe", "kugou.exe", "kwmusic.exe", "kuwo.exe",
    "lx-music-desktop.exe", "yesplaymusic.exe", "qqlive.exe", "iqiyi.exe", "qyclient.exe", "youku.exe",
    "youkudesktop.exe", "ikudesktop.exe", "mgtv.exe",
};
constexpr std::string_view kSystem[] = {
    "explorer.exe", "taskmgr.exe", "systemsettings.exe", "control.exe", "regedit.exe", "mmc.exe",
    "resmon.exe", "perfmon.exe", "msconfig.exe", "msinfo32.exe", "dxdiag.exe", "snippingtool.exe", "calc.exe",
    "calculatorapp.exe", "charmap.exe", "magnify.exe", "osk.exe", "rstrui.exe", "cleanmgr.exe", "dfrgui.exe",
    "sechealthui.exe", "7zfm.exe", "winrar.exe", "bandizip.exe", "peazip.exe", "everything.exe",
    "listary.exe", "totalcmd.exe", "totalcmd64.exe", "procexp.exe", "procexp64.exe", "procmon.exe",
    "procmon64.exe", "autoruns.exe", "autoruns64.exe", "systeminformer.exe", "processhacker.exe",
    "hwinfo64.exe", "diskinfo.exe", "diskinfo64.exe", "wiztree.exe", "wiztree64.exe", "spacesniffer.exe",
    "ccleaner64.exe", "dism++.exe", "dism++x64.exe", "rufus.exe", "myasus.exe", "asusmyasus.exe",
    "360safe.exe", "hipsmain.exe", "powertoys.settings.exe", "powertoys.settings.dll", "snipaste.exe",
    "pixpin.exe", "sharex.exe", "sharex.dll", "ditto.exe",
};

// Never given a preset, whatever the lists say.
constexpr std::string_view kExcluded[] = {
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "vivaldi.exe", "opera.exe", "opera_gx.exe",
    "chromium.exe", "iexplore.exe", "arc.exe", "cmd.exe", "powershell.exe", "pwsh.exe", "windowsterminal.exe",
    "wt.exe", "conhost.exe", "wsl.exe", "bash.exe", "mintty.exe", "wezterm-gui.exe", "alacritty.exe",
    "kitty.exe", "hyper.exe", "tabby.exe", "cmder.exe", "wechat.exe", "weixin.exe", "qq.exe", "tim.exe",
    "wxwork.exe", "feishu.exe", "lark.exe", "dingtalk.exe", "slack.exe", "teams.exe", "ms-teams.exe",
    "zoom.exe", "webex.exe", "wemeetapp.exe", "skype.exe", "telegram.exe", "discord.exe", "whatsapp.exe",
    "signal.exe", "element.exe", "outlook.exe", "olk.exe", "thunderbird.exe", "foxmail.exe", "notion.exe",
    "obsidian.exe", "notepad.exe", "zotero.exe", "calibre.exe", "kindle.exe", "acrobat.exe", "acrord32.exe",
    "sumatrapdf.exe", "wpspdf.exe", "chatgpt.exe", "claude.exe", "gemini.exe", "copilot.exe", "codex.exe",
    "node.exe", "python.exe", "pythonw.exe", "git.exe", "java.exe", "javaw.exe", "dotnet.exe", "electron.exe",
    "msedgewebview2.exe", "applicationframehost.exe", "clipstudio.exe", "creative cloud.exe", "mstsc.exe",
    "anydesk.exe", "teamviewer.exe", "todesk.exe", "sunloginclient.exe", "parsecd.exe", "gameviewer.exe",
    "onedrive.exe", "baidunetdisk.exe", "dropbox.exe", "googledrivefs.exe", "obs64.exe", "streamlabs obs.exe",
    "vmware.exe", "virtualboxvm.exe", "app.exe", "client.exe", "launcher.exe", "store.exe", "et.exe",
    "upc.exe", "origin.exe", "photo.exe", "designer.exe", "publisher.exe", "studio.exe", "gale.exe",
    "bilibili.exe", "douyin.exe",
};

constexpr StarterPreset kPresets[] = {
    {"work", "starter-work", "专注工作", "#3B82F6", "briefcase", kWork},
    {"work", "starter-art", "美术创作", "#EC4899", "palette", kArt},
    {"entertainment", "starter-entertainment", "休闲娱乐", "#F59E0B", "game-controller", kEntertainment},
    {"system", "starter-system", "系统工具", "#64748B", "code", kSystem},
};

bool listed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::span<const StarterPreset> starter_presets() { return kPresets; }

const StarterPreset* app_category_of(std::string_view identity) {
  const std::string id = text::ascii_lowercase(std::string(identity));
  const auto bar = id.rfind('|');
  std::string_view name = bar == std::string::npos ? std::string_view(id) : std::string_view(id).substr(bar + 1);
  const auto slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".mui") && name.substr(0, name.size() - 4).ends_with(".exe")) name.remove_suffix(4);
  if (bar != std::string::npos && name == "et.exe" &&
      std::string_view(id).substr(0, bar).find("kingsoft") != std::string_view::npos) {
    return &kPresets[0];
  }
  if (listed(kExcluded, name)) return nullptr;
  for (const StarterPreset& p : kPresets) {
    if (listed(p.executables, name)) return &p;
  }
  return nullptr;
}

std::vector<StarterPresetEntry> starter_preset_entries(const std::vector<std::pair<std::string, std::string>>& apps) {
  std::vector<StarterPresetEntry> out;
  for (const auto& [bundle_id, display_name] : apps) {
    std::string id = text::ascii_lowercase(std::string(text::trim_unicode(bundle_id)));
    if (const StarterPreset* p = app_category_of(id)) {
      out.push_back({std::move(id), display_name, std::string(p->id)});
    }
  }
  return out;
}

std::optional<std::string> sole_merge_target(const std::map<std::string, std::set<std::string>>& merges,
                                             std::string_view key) {
  auto it = merges.find(lower_case_unicode(text::trim_unicode(key)));
  if (it == merges.end() || it->second.size() != 1) return std::nullopt;
  return *it->second.begin();
}

std::unordered_map<std::string, std::string> display_name_map(
    const std::vector<std::pair<std::string, std::string>>& rows) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& [bundle_id, name] : rows) out[bundle_id] = name;
  return out;
}

}  // namespace sorvane::focus
