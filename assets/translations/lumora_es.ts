<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_419" sourcelanguage="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Custom</source>
        <translation>Personalizado</translation>
    </message>
    <message>
        <source>Amount</source>
        <translation>Cantidad</translation>
    </message>
    <message>
        <source>Master wet/dry mix: scales the whole effect (smoothing, texture repair, brighten and redness) between the original and the full result</source>
        <translation>Mezcla general: ajusta todo el efecto (suavizado, reparación de textura, brillo y rojez) entre la imagen original y el resultado completo</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
    <message>
        <source>How strongly the smoothed skin replaces the original inside the mask: the main dial for the overall look</source>
        <translation>Cuánto reemplaza la piel suavizada a la original dentro de la máscara: el control principal del aspecto general</translation>
    </message>
    <message>
        <source>Smoothing</source>
        <translation>Suavizado</translation>
    </message>
    <message>
        <source>Smoothing radius</source>
        <translation>Radio de suavizado</translation>
    </message>
    <message>
        <source>Size of the smoothing filter: larger radii erase bigger pores and blotches, at some processing cost</source>
        <translation>Tamaño del filtro de suavizado: los radios grandes borran poros y manchas más grandes, con algo más de procesamiento</translation>
    </message>
    <message>
        <source>Texture repair</source>
        <translation>Reparar textura</translation>
    </message>
    <message>
        <source>Extra suppression of residual texture the smoother leaves behind (blotches, compression noise). High values read as airbrushed</source>
        <translation>Elimina la textura residual que deja el suavizado (manchas, ruido de compresión). Con valores altos se ve como retocado con aerógrafo</translation>
    </message>
    <message>
        <source>Detail restore</source>
        <translation>Recuperar detalle</translation>
    </message>
    <message>
        <source>Adds fine detail (pores, grain) back on top of the smoothing so skin keeps looking like skin</source>
        <translation>Devuelve el detalle fino (poros, grano) sobre el suavizado para que la piel siga pareciendo piel</translation>
    </message>
    <message>
        <source>Skin</source>
        <translation>Piel</translation>
    </message>
    <message>
        <source>Brighten</source>
        <translation>Iluminar</translation>
    </message>
    <message>
        <source>Gentle gamma lift of skin lightness for glow: black and white stay pinned, hue and saturation untouched</source>
        <translation>Sube con suavidad la luminosidad de la piel para darle brillo: el negro y el blanco no cambian, ni el tono ni la saturación</translation>
    </message>
    <message>
        <source>Reduce redness</source>
        <translation>Reducir rojez</translation>
    </message>
    <message>
        <source>Even out red blotches and flush toward the surrounding skin tone. Overall warmth is preserved; lips are unaffected</source>
        <translation>Empareja manchas rojas y rubor con el tono de la piel que las rodea. Se conserva la calidez general; los labios no cambian</translation>
    </message>
    <message>
        <source>Mirror the preview</source>
        <translation>Vista previa en espejo</translation>
    </message>
    <message>
        <source>Only the preview flips, like a mirror. The camera picture is never mirrored; video apps mirror your self-view themselves.</source>
        <translation>Solo la vista previa se invierte, como un espejo. La imagen de la cámara nunca se invierte; las apps de video ya invierten tu propia vista.</translation>
    </message>
    <message>
        <source>{0} px</source>
        <translation>{0} px</translation>
    </message>
    <message>
        <source>Choose a camera and press Start</source>
        <translation>Elige una cámara y presiona Iniciar</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Listo</translation>
    </message>
    <message>
        <source>{0} {1}</source>
        <translation>{0} {1}</translation>
    </message>
    <message>
        <source>  (click again to hide the panel)</source>
        <translation>  (haz clic de nuevo para ocultar el panel)</translation>
    </message>
    <message>
        <source>Adjust</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Camera and options</source>
        <translation>Cámara y opciones</translation>
    </message>
    <message>
        <source>Help, language and About</source>
        <translation>Ayuda, idioma y Acerca de</translation>
    </message>
    <message>
        <source>User Manual</source>
        <translation>Manual de usuario</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>About {0}</source>
        <translation>Acerca de {0}</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>Mask</source>
        <translation>Máscara</translation>
    </message>
    <message>
        <source>Processed</source>
        <translation>Procesada</translation>
    </message>
    <message>
        <source>Split</source>
        <translation>Dividida</translation>
    </message>
    <message>
        <source>What the preview shows. The camera always sends the processed picture.</source>
        <translation>Lo que muestra la vista previa. La cámara siempre envía la imagen procesada.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Iniciar</translation>
    </message>
    <message>
        <source>The webcam Lumora reads from</source>
        <translation>La cámara web que usa Lumora</translation>
    </message>
    <message>
        <source>Look for cameras again</source>
        <translation>Buscar cámaras de nuevo</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Cámara</translation>
    </message>
    <message>
        <source>No camera found</source>
        <translation>No se encontró ninguna cámara</translation>
    </message>
    <message>
        <source>Plug in a webcam and press ⟳.</source>
        <translation>Conecta una cámara web y presiona ⟳.</translation>
    </message>
    <message>
        <source>No webcam was found. Plug one in and try again.</source>
        <translation>No se encontró ninguna cámara web. Conecta una e inténtalo de nuevo.</translation>
    </message>
    <message>
        <source>Starting the camera…</source>
        <translation>Iniciando la cámara…</translation>
    </message>
    <message>
        <source>Stopped. The Lumora camera is gone until you press Start.</source>
        <translation>Detenida. La cámara Lumora no estará disponible hasta que presiones Iniciar.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>The camera stopped.</source>
        <translation>La cámara se detuvo.</translation>
    </message>
    <message>
        <source>Live in a video app</source>
        <translation>En vivo en una app de video</translation>
    </message>
    <message>
        <source>Camera ready</source>
        <translation>Cámara lista</translation>
    </message>
    <message>
        <source>  {0}×{1} · {2} fps · {3} ms</source>
        <translation>  {0}×{1} · {2} fps · {3} ms</translation>
    </message>
    <message>
        <source>Skin smoothing for your webcam, live in any video app.</source>
        <translation>Suavizado de piel para tu cámara web, en vivo en cualquier app de video.</translation>
    </message>
    <message>
        <source>Could not save the language setting: {0}</source>
        <translation>No se pudo guardar el idioma: {0}</translation>
    </message>
    <message>
        <source>The language changes the next time you start {0}.</source>
        <translation>El idioma cambiará la próxima vez que inicies {0}.</translation>
    </message>
    <message>
        <source>(If a release just went out, the check may not see it for a moment, or the update server was unreachable.)</source>
        <translation>(Si una versión acaba de publicarse, es posible que la comprobación todavía no la vea, o que no se haya podido contactar con el servidor de actualizaciones).</translation>
    </message>
    <message>
        <source>1280×720 first (default)</source>
        <translation>1280×720 primero (predeterminado)</translation>
    </message>
    <message>
        <source>1280×720, the camera's own mode (default)</source>
        <translation>1280×720, el modo propio de la cámara (predeterminado)</translation>
    </message>
    <message>
        <source>1920×1080 first</source>
        <translation>1920×1080 primero</translation>
    </message>
    <message>
        <source>1920×1080, downscaled to 720p (sharper, quieter)</source>
        <translation>1920×1080, reducido a 720p (más nítido, menos ruido)</translation>
    </message>
    <message>
        <source>Behaviour</source>
        <translation>Comportamiento</translation>
    </message>
    <message>
        <source>Camera driver: not registered. Reinstall Lumora.</source>
        <translation>Controlador de cámara: no registrado. Reinstala Lumora.</translation>
    </message>
    <message>
        <source>Camera driver: registered</source>
        <translation>Controlador de cámara: registrado</translation>
    </message>
    <message>
        <source>Camera input</source>
        <translation>Entrada de la cámara</translation>
    </message>
    <message>
        <source>Check for Updates...</source>
        <translation>Buscar actualizaciones...</translation>
    </message>
    <message>
        <source>Check for updates automatically</source>
        <translation>Buscar actualizaciones automáticamente</translation>
    </message>
    <message>
        <source>Could not export preset:
{0}</source>
        <translation>No se pudo exportar el ajuste:
{0}</translation>
    </message>
    <message>
        <source>Could not save preset:
{0}</source>
        <translation>No se pudo guardar el ajuste:
{0}</translation>
    </message>
    <message>
        <source>Could not save the output size: {0}</source>
        <translation>No se pudo guardar el tamaño de salida: {0}</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Descargar</translation>
    </message>
    <message>
        <source>Engine {0}, CPU + ONNX Runtime, at your camera's rate</source>
        <translation>Motor {0}, CPU + ONNX Runtime, a la velocidad de tu cámara</translation>
    </message>
    <message>
        <source>Engine {0}, DirectX 11 + DirectML, at your camera's rate</source>
        <translation>Motor {0}, DirectX 11 + DirectML, a la velocidad de tu cámara</translation>
    </message>
    <message>
        <source>Export preset</source>
        <translation>Exportar ajuste</translation>
    </message>
    <message>
        <source>Export preset to file...</source>
        <translation>Exportar ajuste a un archivo...</translation>
    </message>
    <message>
        <source>Import preset</source>
        <translation>Importar ajuste</translation>
    </message>
    <message>
        <source>Import preset from file...</source>
        <translation>Importar ajuste desde un archivo...</translation>
    </message>
    <message>
        <source>Keep the camera running in the tray when the window is closed</source>
        <translation>Mantener la cámara activa en la bandeja al cerrar la ventana</translation>
    </message>
    <message>
        <source>Lumora preset (*{0})</source>
        <translation>Ajuste de Lumora (*{0})</translation>
    </message>
    <message>
        <source>Output size</source>
        <translation>Tamaño de salida</translation>
    </message>
    <message>
        <source>Output size saved. Press Stop then Start to offer 1280×720 first.</source>
        <translation>Tamaño de salida guardado. Presiona Detener y luego Iniciar para ofrecer 1280×720 primero.</translation>
    </message>
    <message>
        <source>Output size saved. Press Stop then Start to offer 1920×1080 first.</source>
        <translation>Tamaño de salida guardado. Presiona Detener y luego Iniciar para ofrecer 1920×1080 primero.</translation>
    </message>
    <message>
        <source>Pick the webcam in the bar below, press Start, then choose "{0}" as the camera in Zoom, Teams, Meet, OBS or any other video app.</source>
        <translation>Elige la cámara web en la barra de abajo, presiona Iniciar y luego elige "{0}" como cámara en Zoom, Teams, Meet, OBS o cualquier otra app de video.</translation>
    </message>
    <message>
        <source>Preset exported to {0}</source>
        <translation>Ajuste exportado a {0}</translation>
    </message>
    <message>
        <source>Preset imported from {0}</source>
        <translation>Ajuste importado desde {0}</translation>
    </message>
    <message>
        <source>Presets (*{0} *.brpreset);;All files (*)</source>
        <translation>Ajustes (*{0} *.brpreset);;Todos los archivos (*)</translation>
    </message>
    <message>
        <source>Quit {0}</source>
        <translation>Salir de {0}</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Save current settings to {0}</source>
        <translation>Guardar la configuración actual en {0}</translation>
    </message>
    <message>
        <source>Save the current sliders to a preset slot</source>
        <translation>Guarda los controles actuales en un espacio de ajustes</translation>
    </message>
    <message>
        <source>Saved current settings to {0}</source>
        <translation>Configuración actual guardada en {0}</translation>
    </message>
    <message>
        <source>Show {0}</source>
        <translation>Mostrar {0}</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>Omitir esta versión</translation>
    </message>
    <message>
        <source>Start the camera</source>
        <translation>Iniciar la cámara</translation>
    </message>
    <message>
        <source>Start the camera when {0} opens</source>
        <translation>Iniciar la cámara al abrir {0}</translation>
    </message>
    <message>
        <source>Stop the camera</source>
        <translation>Detener la cámara</translation>
    </message>
    <message>
        <source>This PC</source>
        <translation>Esta PC</translation>
    </message>
    <message>
        <source>What Lumora asks the webcam for. This is the input; the size your video apps receive is set below. Takes effect at the next Start.</source>
        <translation>Lo que Lumora le pide a la cámara web. Es la entrada; el tamaño que reciben tus apps de video se elige abajo. Se aplica en el próximo Iniciar.</translation>
    </message>
    <message>
        <source>Which size Lumora offers first. Zoom, Teams and Meet take whatever is offered first and never ask for anything else; OBS and other streaming tools can choose either. Applied when the camera next starts.</source>
        <translation>Qué tamaño ofrece Lumora primero. Zoom, Teams y Meet toman lo que se ofrece primero y nunca piden otra cosa; OBS y otras herramientas de transmisión pueden elegir cualquiera. Se aplica la próxima vez que la cámara se inicie.</translation>
    </message>
    <message>
        <source>You're up to date ({0} {1}).</source>
        <translation>Tienes la versión más reciente ({0} {1}).</translation>
    </message>
    <message>
        <source>Your video app picks from the sizes Lumora offers, and meeting apps always take the first one. Press Stop then Start to apply it; 1080p costs a little more GPU time.</source>
        <translation>Tu app de video elige entre los tamaños que ofrece Lumora, y las apps de reuniones siempre toman el primero. Presiona Detener y luego Iniciar para aplicarlo; 1080p cuesta un poco más de tiempo de GPU.</translation>
    </message>
    <message>
        <source>{0} keeps running here so the camera stays available. Right-click the icon to quit.</source>
        <translation>{0} sigue funcionando aquí para que la cámara siga disponible. Haz clic derecho en el icono para salir.</translation>
    </message>
    <message>
        <source>{0} {1} is available (you have {2})</source>
        <translation>{0} {1} está disponible (tienes {2})</translation>
    </message>
</context>
<context>
    <name>engine</name>
    <message>
        <source>Camera ready. Choose &quot;Lumora&quot; as the camera in your video app.</source>
        <translation>Cámara lista. Elige &quot;Lumora&quot; como cámara en tu app de video.</translation>
    </message>
    <message>
        <source>Live in a video app. Everyone sees the processed picture.</source>
        <translation>En vivo en una app de video. Todos ven la imagen procesada.</translation>
    </message>
    <message>
        <source>The camera stopped delivering frames.</source>
        <translation>La cámara dejó de enviar imágenes.</translation>
    </message>
    <message>
        <source>The GPU engine could not start; this PC may lack DirectX 11 or DirectML.</source>
        <translation>El motor de GPU no pudo iniciarse; es posible que esta PC no tenga DirectX 11 o DirectML.</translation>
    </message>
    <message>
        <source>Cannot reach the camera driver. Reinstalling Lumora usually fixes this.</source>
        <translation>No se puede acceder al controlador de la cámara. Reinstalar Lumora suele solucionarlo.</translation>
    </message>
    <message>
        <source>The installed camera driver is a different version. Reinstall Lumora.</source>
        <translation>El controlador de cámara instalado es de otra versión. Reinstala Lumora.</translation>
    </message>
    <message>
        <source>The video app closed the camera.</source>
        <translation>La app de video cerró la cámara.</translation>
    </message>
    <message>
        <source>Stopped.</source>
        <translation>Detenida.</translation>
    </message>
    <message>
        <source>not connected yet</source>
        <translation>aún sin conectar</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>conectada</translation>
    </message>
    <message>
        <source>closed</source>
        <translation>cerrada</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>{0} could not load its engine.

{1}

Reinstalling usually fixes this.</source>
        <translation>{0} no pudo cargar su motor.

{1}

Reinstalarlo suele solucionarlo.</translation>
    </message>
    <message>
        <source>{0} is already running. Look for its icon in the tray next to the clock.</source>
        <translation>{0} ya está en ejecución. Busca su icono en la bandeja, junto al reloj.</translation>
    </message>
</context>
<context>
    <name>presets</name>
    <message>
        <source>Light touch</source>
        <translation>Toque ligero</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Estándar</translation>
    </message>
    <message>
        <source>Heavy</source>
        <translation>Intenso</translation>
    </message>
    <message>
        <source>User 1</source>
        <translation>Usuario 1</translation>
    </message>
    <message>
        <source>User 2</source>
        <translation>Usuario 2</translation>
    </message>
</context>
</TS>
