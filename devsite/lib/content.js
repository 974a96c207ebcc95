// Made-up content the pages show. Nothing here is real user data.

export const posts = [
  {
    author: 'Lucía Marín',
    handle: '@luciamarin',
    when: 'hace 12 min',
    text: 'Anoche en la terraza con la guitarra. ¿Repetimos el sábado?',
    likes: 48,
    replies: 6,
  },
  {
    author: 'Diego Ruiz',
    handle: '@diegoruiz',
    when: 'hace 40 min',
    text: 'Nueva lista de boleros para la noche de hoy. Se aceptan peticiones en el chat.',
    likes: 131,
    replies: 22,
  },
  {
    author: 'Valentina Ortega',
    handle: '@valeortega',
    when: 'hace 2 h',
    text: 'Gracias a todas las personas que vinieron al directo de poesía. ¡Fuimos más de 300!',
    likes: 297,
    replies: 41,
  },
];

export const liveNights = [
  { id: 101, title: 'Noche de boleros', host: 'Diego Ruiz', viewers: 312, city: 'Sevilla' },
  { id: 205, title: 'Sesión acústica', host: 'Lucía Marín', viewers: 87, city: 'Valparaíso' },
  { id: 342, title: 'Micro abierto de poesía', host: 'Valentina Ortega', viewers: 154, city: 'Bogotá' },
];

export const conversations = [
  { name: 'Lucía Marín', last: '¿Te vienes a la sesión de esta noche?', when: '21:04', unread: false },
  { name: 'Diego Ruiz', last: 'Te he mandado la lista de canciones.', when: '19:30', unread: false },
  { name: 'Martina Gil', last: '¡Qué buen directo el de ayer!', when: 'ayer', unread: false },
];

export const friendRequests = [
  { name: 'Andrés Pardo', user: 'andrespardo', mutual: 4 },
  { name: 'Camila Soto', user: 'camila.soto', mutual: 11 },
];

// The other side of the call page.
export const caller = { name: 'Lucía Marín', user: 'luciamarin' };

export const rewards = [
  { title: 'Insignia «Noctámbula»', cost: 500, detail: 'Se muestra junto a tu nombre en los chats.' },
  { title: 'Reacciones animadas', cost: 1200, detail: 'Un paquete de reacciones para los directos.' },
  { title: 'Un mes de Vesperia Plus', cost: 3000, detail: 'Canjeable una vez por cuenta.' },
];

export const faq = [
  {
    question: '¿Cómo empiezo un directo?',
    answer: 'Desde Inicio, pulsa «Nueva noche», ponle un título y comparte el enlace.',
  },
  {
    question: '¿Quién puede escribirme?',
    answer: 'Tus amistades. El resto de personas te llega como solicitud en Mensajes.',
  },
  {
    question: '¿Cómo cancelo la suscripción?',
    answer: 'En Cuenta › Suscripción. Conservas las ventajas hasta el final del periodo.',
  },
];
