// Helpers shared by the program's pages. Texts come from LoadString, which returns them
// escaped; every value from a reader, card holder, event or file goes through escapeHtml.
var app = window.external;

function text(id, args) {
  return args === undefined ? app.LoadString(id) : app.LoadString(id, args);
}

// A value whose reading may fail: the fallback markup when it does.
function guarded(read, fallback) {
  try {
    return read();
  } catch (e) {
    return fallback;
  }
}

// Markup that sends a command of the main window with its argument when clicked.
function link(markup, command, argument) {
  return '<a href="command:' + command + '/' + (argument || 0) + '">' + markup + '</a>';
}

function yesNo(flag) {
  return text(flag ? 7017 : 7016);
}

// A version number v as v / 100 "." v mod 100 in two digits.
function version(v) {
  v = Number(v);
  var minor = v % 100;
  return Math.floor(v / 100) + '.' + (minor < 10 ? '0' : '') + minor;
}

// A box: a title row and rows of [label id, value markup].
function box(titleId, rows) {
  var html = '<table class="box" width="100%" cellspacing="0" cellpadding="4">' +
             '<tr><td class="infotitle" colspan="2">' + text(titleId) + '</td></tr>';
  for (var i = 0; i < rows.length; ++i)
    html += '<tr><td class="infoitem" width="40%">' + text(rows[i][0]) + '</td>' +
            '<td class="infovalue">' + rows[i][1] + '</td></tr>';
  return html + '</table><p class="gap">&nbsp;</p>';
}

function centredMessage(markup) {
  return '<p class="message" align="center">' + markup + '</p>';
}
