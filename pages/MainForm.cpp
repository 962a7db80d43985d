// DoMainForm: the input form of the chat window, with its script (send throttle, input
// history, the status and function menus).
#include <cstdio>
#include <string>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"
#include "pages/PhoneLayout.h"

using pagetext::kNoCache;

namespace {

// ---- The form script, in two pieces around the session key ------------------------

// History of the last 31 lines (whamsg 0..max, whamsg[max+1] stays empty for goNext),
// the 2-second send throttle and the status menu.
const char kScriptHead[] = R"JS(
var time_now=0;
var time_laster=0;
var max=30;
var whamsg=new Array(max+2);
for(var i=0;i<=max+1;i++){whamsg[i]="";}
var base=0;
var p=0;
var SystemRoomList;
function addOne(what){
 if(base<max+1){whamsg[base]=what;base++;}
 else{for(var i=1;i<=max;i++){whamsg[i-1]=whamsg[i];}whamsg[max]=what;}
 p=base;
}
function goPrev(theForm){
 if(p>0){p--;}
 theForm.messagetemp.value=whamsg[p];
 theForm.messagetemp.focus();
}
function goNext(theForm){
 if(p<base){p++;}
 theForm.messagetemp.value=whamsg[p];
 theForm.messagetemp.focus();
}
function checkempty(txtval){
 if(txtval==null||txtval=="")return false;
 for(var i=0;i<txtval.length;i++){
  var c=txtval.charAt(i);
  if(c!=" "&&c!="　")return true;
 }
 return false;
}
function checksays(theForm){
 theForm.messagetemp.focus();
 if(!checkempty(theForm.messagetemp.value)){alert("您忘记输入发言了！");return false;}
 time_now=new Date().getTime();
 if(time_now-time_laster<2000){alert("您发言间隔时间过短,请说话慢点......");return false;}
 time_laster=time_now;
 theForm.message.value=theForm.messagetemp.value;
 addOne(theForm.messagetemp.value);
 theForm.messagetemp.value="";
 theForm.messagetemp.focus();
 window.status="发言已送出";
 return true;
}
function Status_Select_onchange(theSelect){
 document.mainform.messagetemp.value=theSelect.options[theSelect.selectedIndex].value;
 document.mainform.submit8.click();
}
function Function_Select_onchange(theSelect){
 var f=document.mainform;
 var i=theSelect.selectedIndex;
 var v=theSelect.options[i].value;
 var go=false;
 var q=null;
 var d="";
 if(i==1)q="请输入您的新名字";
 else if(i==2)q="请输入您想查找聊友的名字";
 else if(i==10)q="请输入您想建立房间的名字";
 else if(i==16)q="请输入您想加锁房间的名字";
 else if(i==17)q="请输入您想解锁房间的名字";
 else if(i==19){q="请输入您想设定网管的名字和他管理的房间名,注意中间加空格";d="网管名 房间名";}
 else if(i==20){q="请输入您想取消网管的名字和他管理的房间名,注意中间加空格";d="网管名 房间名";}
 else if(i==21)q="请输入您想删除房间的名字";
 if(q!=null){
  var a=prompt(q,d);
  if(a!=null&&checkempty(a)){f.messagetemp.value=v+" "+a;go=true;}
 }
 else if(i==3){window.open("Msg.html","MsgWin","top=210,left=255,width=200,height=250");}
 else if(i==4){window.open("Memo.html","MemoWin","top=210,left=255,width=200,height=250");}
 else if(i==5){f.messagetemp.value=v;go=true;}
 else if(i==9){SystemRoomList=window.open("/roomlist?rn=自建&session=)JS";

// The first piece ends inside the room list address, so this one starts by closing that string
// after the session key. Entries with a value and no branch of their own are sent with the
// addressee: "/kick" with Tom in towho becomes "/kick Tom". The heading entries have an empty
// value and send nothing. Resetting selectedIndex to 0 lets the same entry be picked twice in a
// row. Clicking submit8, unlike calling submit(), runs checksays, so menu commands also pass the
// 2-second throttle and enter the history.
const char kScriptTail[] =
    R"JS(","SystemRoomList","top=100,left=200,width=300,height=400 scrollbars=yes");}
 else if(v!=""){f.messagetemp.value=v+" "+f.towho.value;go=true;}
 theSelect.selectedIndex=0;
 if(go)f.submit8.click();
}
)JS";

// ---- The function menu ---------------------------------------------------------

// Entries 0 to 10, for everybody.
const char kMenuAll1[] =
    "<select name='Function_Select' class='bottom' "
    "onchange='javascript:Function_Select_onchange(this)'>"
    "<option value='' selected>功能菜单"
    "<option value='/rename'>暂时改名"
    "<option value='/find'>查找网友"
    "<option value='/mess'>发送寻呼"
    "<option value='/memo'>发送留言"
    "<option value='/iglist'>屏蔽列表";
// Entries 6 to 10. The script goes by position: 9 has an empty value and works only because its
// index is tested before the value, and 10 prompts for a room name. Inserting or removing an entry
// shifts all later ones, so the numbers in Function_Select_onchange must change with it.
const char kMenuAll2[] =
    "<option value='/igno'>屏蔽此人"
    "<option value='/unig'>解除屏蔽"
    "<option value='/user'>在线人员"
    "<option value=''>房间列表"
    "<option value='/cr'>建立房间";
// Entries 11 to 17, for room managers and the super manager.
const char kMenuManager[] =
    "<option value=''>==网管=="
    "<option value='/estop'>禁止发言"
    "<option value='/unestop'>取消禁言"
    "<option value='/kick'>对名字踢"
    "<option value='/ban'>对IP踢"
    "<option value='/lock'>房间加锁"
    "<option value='/unlock'>房间解锁";
// Entries 18 to 22, for the super manager.
const char kMenuSuper[] =
    "<option value=\"\">==超管=="
    "<option value='/setmanager'>设定网管"
    "<option value='/removemanager'>取消网管"
    "<option value='/rm'>删除房间"
    "<option value='/whois'>用户信息";

// The input form on a narrow screen: the same fields and scripts, the controls wrapped
// over four lines at the frame's width, and the user list behind a link.
const char kPhoneStyle[] =
    "<style>body{margin:0}.phone{padding:2px 4px;line-height:30px;font-size:14px}"
    ".phone select{max-width:31%;font-size:14px}.phone input{font-size:14px}"
    ".phone .say{display:flex;gap:2px;align-items:center}"
    ".phone .say input[name=messagetemp]{flex:1;min-width:0}"
    ".phone a{margin-right:10px}</style>\r\n";

}  // namespace

void DoMainForm(CPage& page, const UserRef& user, bool frames) {
  try {
    if (!user || !RoomRegistry()) return;
    std::string roomKey = user->RoomKey();
    if (roomKey.empty()) return;
    RoomRef room = RoomRegistry()->FindByKey(roomKey.c_str());
    if (!room) return;
    std::string s = user->GetKey();
    if (s.size() > 39) s.resize(39);
    if (s.empty()) return;

    if (page.request.post) {
      // The answer to a posted line, shown in the hidden goto frame.
      WriteHeader(page.Text(), kNoCache);
      page.Text().AppendList({"<HTML><HEAD><TITLE></TITLE></HEAD><BODY bgcolor=#",
                              CycleSettings().bgcolor.c_str(), ">"});
      WriteTail(page.Text());
      return;
    }

    std::string title = room->GetName();
    std::string name = user->GetName();
    std::string r = user->RoomName();
    const char* n = pagetext::NodeId();
    std::string help =
        frames ? "/goto?session=" + s + "&RoomName=" + title : "/noframes?session=" + s;

    if (frames) WriteHeader(page.Text(), kNoCache);
    page.Text().Append(
        "<html>\r\n<head>\r\n<link rel='stylesheet' href='css.css'>\r\n<title></title>\r\n"
        "<script language=\"javascript\">");
    page.Text().AppendList({kScriptHead, s.c_str(), kScriptTail, "</script>\r\n"});
    const bool phone = frames && WantsPhoneLayout(*user);
    if (phone) page.Text().AppendList({pagetext::kViewport, kPhoneStyle});

    page.Text().AppendList(
        {"</head>\r\n<body  leftmargin=\"0\" bgcolor=\"", CycleSettings().formbgcolor.c_str(),
         "\" topmargin=\"0\">\r\n<form METHOD=POST name=mainform action=\"/mainform\" "
         "target=\"goto\" onsubmit=\"return(checksays(this));\"\r\n>"
         "<INPUT TYPE=\"hidden\" name=\"session\" value=\"",
         s.c_str(), "\"><input type=hidden name='UserName' value=", name.c_str(),
         "><input type=hidden name='RoomName' value=", r.c_str(),
         "><input type=hidden name='nid' value=", n, "><input type=hidden name='message' >"});

    const std::string& superName = CycleSettings().managerName;
    bool super = !superName.empty() && name == superName;
    if (phone) {
      page.Text().AppendList(
          {"<div class=\"phone\">对象:<input name='towho' size='6' value='大家' "
           "readOnly><select name='addwordcolor' class='bottom' >",
           ColorList().c_str(), "</select><select name='addsays' class='bottom'>",
           FaceList().c_str(),
           "</select><br><select name='Status_Select' class='bottom' "
           "onchange='javascript:Status_Select_onchange(this)'>"
           "<option value='/setstate online' selected>在线"
           "<option value='/setstate busy'>正忙"
           "<option value='/setstate hide'>隐形</select>",
           kMenuAll1, kMenuAll2});
      if (user->IsManager() || super) page.Text().Append(kMenuManager);
      if (super) page.Text().Append(kMenuSuper);
      page.Text().Append(
          "</select><input type='checkbox' name='towhoway' id='towhoway' value='private'>密谈"
          "<input type='checkbox' name='spliteframe' value='splite' "
          "onclick=\"top.FrameSplit(this.checked);\">分屏"
          "<div class=\"say\"><input name='messagetemp' maxlength=\"100\" "
          "title='在这里输入你的发言'>"
          "<input type='button' name='back_cmd' value='&lt;' class='bottom' "
          "onclick='goPrev(document.mainform)' title='曾经说过的前一句话'>"
          "<input type='button' name='forward_cmd' value='&gt;' class='bottom' "
          "onclick='goNext(document.mainform)' title='曾经说过的后一句话'>"
          "<input type='submit' id=submit8 name=submit8 value='发送' class='bottom'></div>"
          "<a href=\"javascript:top.ShowList();\" class=\"bottom\" id=\"showlist\">在线名单</a>"
          "<a href=\"javascript:parent.selfword.location.reload();"
          "parent.messages.location.reload();\" class=\"bottom\">刷新</a>");
      page.Text().AppendList(
          {"<A HREF=\"/logout?session=", s.c_str(), "\" TARGET=\"_top\" class=\"bottom\">退出</A>",
           "<A HREF=\"", help.c_str(), "&message=/help\" TARGET=\"goto\" class=\"bottom\">帮助</A>",
           "<a href=\"register.html\" target=\"_blank\" class=\"bottom\">注册</a>",
           "</div></form></body></html>"});
      return;
    }

    // The layout: the bar of three images, the controls on the middle one.
    page.Text().Append(
        "<table width=\"100%\" height=\"100%\" border=\"0\" cellspacing=\"0\" "
        "cellpadding=\"0\"><tr><td height=\"57\" width=\"460\">"
        "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\"><tr>"
        "<td width=\"24\"><img src=\"\\image\\1_bar.gif\" width=\"24\" height=\"57\"></td>"
        "<td background=\"\\image\\bar.gif\" width=\"414\" nowrap>");
    page.Text().AppendList({"对象:<input name='towho' size='8'  value='大家' readOnly>",
                            "<select name='addwordcolor' class='bottom' >", ColorList().c_str(),
                            "</select><select name='addsays' class='bottom'>:", FaceList().c_str(),
                            "</select><select name='Status_Select' class='bottom' "
                            "onchange='javascript:Status_Select_onchange(this)'>"
                            "<option value='/setstate online' selected>在线"
                            "<option value='/setstate busy'>正忙"
                            "<option value='/setstate hide'>隐形</select>"});

    page.Text().AppendList({kMenuAll1, kMenuAll2});
    if (user->IsManager() || super) page.Text().Append(kMenuManager);
    if (super) page.Text().Append(kMenuSuper);
    page.Text().Append("</select>");

    page.Text().Append(
        "<br><input type='checkbox' name='towhoway' id='towhoway' value='private'>密谈"
        "<input type='checkbox' name='spliteframe' value='splite' "
        "onclick=\"top.FrameSplit(this.checked);\">分屏"
        "<br>信息:<input name='messagetemp' size='40' maxlength=\"100\" "
        "title='在这里输入你的发言'>"
        "<input type='button' name='back_cmd' value='&lt;' class='bottom' "
        "onclick='goPrev(document.mainform)' title='曾经说过的前一句话'>"
        "<input type='button' name='forward_cmd' value='&gt;' class='bottom' "
        "onclick='goNext(document.mainform)' title='曾经说过的后一句话'>"
        "<input type='submit' id=submit8 name=submit8 value='发送' class='bottom'>"
        "<a href=\"javascript:parent.selfword.location.reload();"
        "parent.messages.location.reload();\" class=\"bottom\"> 刷新</a>");

    page.Text().Append(
        "</td><td width=\"29\"><img src=\"\\image\\3_bar.gif\" width=\"29\" height=\"57\">"
        "</td><td nowrap>");
    page.Text().AppendList({"<A HREF=\"/logout?session=", s.c_str(),
                            "\" TARGET=\"_top\"><img src=\"\\image\\exit.gif\" alt=\"退出\" "
                            "border=\"0\"></A>",
                            "<A HREF=\"", help.c_str(), "&message=/help\" TARGET=\"", "goto",
                            "\"><img src=\"\\image\\help.gif\" alt=\"帮助\" border=\"0\"></A>",
                            "<a href=\"register.html\" target=\"_blank\"><img "
                            "src=\"\\image\\register.gif\" alt=\"注册\" border=\"0\"></a>"});
    page.Text().Append("</td></tr></table></form></body></html>");
  } catch (...) {
    CatchLine("DoMainForm");
  }
}
