<?xml version="1.0" encoding="ISO-8859-1"?>
<!-- HTML export of an interchange document: a page with the header text and one table of
     events or users. An optional column is left out when its heading is empty. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" indent="yes" encoding="ISO-8859-1"/>

  <xsl:param name="eventHeaderDate" select="'Date'"/>
  <xsl:param name="eventHeaderReader" select="'Reader'"/>
  <xsl:param name="eventHeaderUserName" select="'User name'"/>
  <xsl:param name="eventHeaderDescription" select="'Description '"/>
  <xsl:param name="userHeaderName" select="'Name '"/>
  <xsl:param name="userHeaderReader" select="'Reader(s)'"/>
  <xsl:param name="userHeaderTimeScheme" select="'Time scheme'"/>
  <xsl:param name="userHeaderValidPeriod" select="'Valid period'"/>
  <xsl:param name="userHeaderFacilityCode" select="'FacilityCode'"/>
  <xsl:param name="userHeaderCardNumber" select="'CardNumber'"/>
  <xsl:param name="userHeaderLevel" select="'Level'"/>
  <xsl:param name="userHeaderCardType" select="'CardType'"/>

  <xsl:template match="/">
    <xsl:apply-templates/>
  </xsl:template>

  <xsl:template match="Quarn">
    <HTML>
      <HEAD>
        <META http-equiv="MSThemeCompatible" content="Yes"/>
        <META http-equiv="Content-Language" content="en-us"/>
        <META http-equiv="Content-Type" content="text/html; charset=windows-1252"/>
        <TITLE></TITLE>
        <STYLE>
body { color: #244059; font-family: Verdana; font-size: 8pt; }
h1 { font-size: 10pt; }
table { background-color: #FFF; font-size: 8pt; border-collapse: collapse; }
thead { background-color: #244059; color: #FFFFFF; font-size: 9pt; font-weight: bold; }
th { text-align: left; background-color: #244059; color: #FFFFFF; }
th, td { padding: 2px 4px 2px 10px; border: 1px solid #244059; }
td { color: #244059; }
        </STYLE>
      </HEAD>
      <BODY topmargin="0" leftmargin="0">
        <xsl:apply-templates/>
      </BODY>
    </HTML>
  </xsl:template>

  <xsl:template match="XMLHeaderText">
    <H1><xsl:value-of select="."/></H1>
  </xsl:template>

  <xsl:template match="EventDatabase">
    <TABLE border="0" cellspacing="0" cellpadding="0" width="100%">
      <THEAD>
        <TR>
          <TH width="20%"><xsl:value-of select="$eventHeaderDate"/></TH>
          <xsl:if test="$eventHeaderReader != ''"><TH><xsl:value-of select="$eventHeaderReader"/></TH></xsl:if>
          <xsl:if test="$eventHeaderUserName != ''"><TH><xsl:value-of select="$eventHeaderUserName"/></TH></xsl:if>
          <TH><xsl:value-of select="$eventHeaderDescription"/></TH>
        </TR>
      </THEAD>
      <xsl:apply-templates/>
    </TABLE>
  </xsl:template>

  <xsl:template match="Event">
    <TR>
      <TD><xsl:value-of select="Date"/></TD>
      <xsl:if test="$eventHeaderReader != ''">
        <TD><xsl:call-template name="cell"><xsl:with-param name="value" select="ReaderT"/></xsl:call-template></TD>
      </xsl:if>
      <xsl:if test="$eventHeaderUserName != ''">
        <TD><xsl:call-template name="cell"><xsl:with-param name="value" select="User/Name"/></xsl:call-template></TD>
      </xsl:if>
      <TD><xsl:value-of select="Description"/></TD>
    </TR>
  </xsl:template>

  <xsl:template match="UserDatabase">
    <TABLE border="0" cellspacing="0" cellpadding="0" width="100%">
      <THEAD>
        <TR>
          <TH><xsl:value-of select="$userHeaderName"/></TH>
          <xsl:if test="$userHeaderReader != ''"><TH width="10%"><xsl:value-of select="$userHeaderReader"/></TH></xsl:if>
          <xsl:if test="$userHeaderTimeScheme != ''"><TH><xsl:value-of select="$userHeaderTimeScheme"/></TH></xsl:if>
          <xsl:if test="$userHeaderValidPeriod != ''"><TH><xsl:value-of select="$userHeaderValidPeriod"/></TH></xsl:if>
          <xsl:if test="$userHeaderFacilityCode != ''"><TH width="10%"><xsl:value-of select="$userHeaderFacilityCode"/></TH></xsl:if>
          <TH><xsl:value-of select="$userHeaderCardNumber"/></TH>
          <TH><xsl:value-of select="$userHeaderLevel"/></TH>
          <TH><xsl:value-of select="$userHeaderCardType"/></TH>
        </TR>
      </THEAD>
      <xsl:apply-templates/>
    </TABLE>
  </xsl:template>

  <xsl:template match="User">
    <TR>
      <TD><xsl:call-template name="cell"><xsl:with-param name="value" select="Name"/></xsl:call-template></TD>
      <xsl:if test="$userHeaderReader != ''">
        <TD><xsl:call-template name="cell"><xsl:with-param name="value" select="ReaderT"/></xsl:call-template></TD>
      </xsl:if>
      <xsl:if test="$userHeaderTimeScheme != ''">
        <TD><xsl:call-template name="cell"><xsl:with-param name="value" select="UserGroupT"/></xsl:call-template></TD>
      </xsl:if>
      <xsl:if test="$userHeaderValidPeriod != ''">
        <TD>
          <xsl:call-template name="cell"><xsl:with-param name="value" select="StartDate"/></xsl:call-template>
          <xsl:text>&#160;-&#160;</xsl:text>
          <xsl:call-template name="cell"><xsl:with-param name="value" select="EndDate"/></xsl:call-template>
        </TD>
      </xsl:if>
      <xsl:if test="$userHeaderFacilityCode != ''">
        <TD><xsl:call-template name="cell"><xsl:with-param name="value" select="FacilityCode"/></xsl:call-template></TD>
      </xsl:if>
      <TD><xsl:value-of select="CardNumber"/></TD>
      <TD><xsl:value-of select="LevelT"/></TD>
      <TD><xsl:value-of select="CardTypeT"/></TD>
    </TR>
  </xsl:template>

  <!-- A value, or a no-break space in place of an empty one. -->
  <xsl:template name="cell">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="string($value) != ''"><xsl:value-of select="$value"/></xsl:when>
      <xsl:otherwise>&#160;</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
